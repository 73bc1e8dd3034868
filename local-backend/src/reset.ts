// Replaces all data with the demo data (the running server keeps serving).
import { loadConfig } from './config.ts';
import { createPool } from './db/pool.ts';
import { migrate } from './db/migrate.ts';
import { seedDemoData } from './db/seed.ts';

const config = loadConfig();
const pool = createPool(config, 1);
try {
  await migrate(pool);
  await seedDemoData(pool, config);
  console.log('reset: demo data restored');
} finally {
  await pool.end();
}
