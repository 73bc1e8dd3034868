// Settings of the stand-in: the build profile (config/<profile>.json) plus a few
// environment overrides so tests can run a private instance beside `make run`.
import { readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export interface DemoUser {
  email: string;
  password: string;
}

export interface LocalBackendSettings {
  host: string;
  apiPort: number;
  storageTlsPort: number;
  webAppPort: number;
  /** Absolute path of the private data folder (PostgreSQL cluster, logs, PID files). */
  dataDir: string;
  serviceKey: string;
  jwtSecret: string;
  accessTokenLifetimeSeconds: number;
  demoUsers: DemoUser[];
  [key: string]: unknown;
}

export interface LocalConfig {
  profile: string;
  /** The address clients use for this instance (follows an overridden API port). */
  backendProjectUrl: string;
  backendPublishableKey: string;
  webAppBaseUrl: string;
  localBackend: LocalBackendSettings;
  repoRoot: string;
  backendRoot: string;
  /** Certificate and key of the TLS storage port, made by scripts/setup.d/20-backend (one per user, shared by clones). */
  tlsDir: string;
  /** The whole profile as read, for settings this module does not name. */
  profileJson: Record<string, unknown>;
}

export const backendRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const repoRoot = path.resolve(backendRoot, '..');

function intFromEnv(name: string, fallback: number): number {
  const raw = process.env[name];
  if (raw === undefined || raw === '') return fallback;
  const n = Number(raw);
  if (!Number.isInteger(n) || n <= 0 || n > 65535) throw new Error(`${name} must be a port number, got "${raw}"`);
  return n;
}

/**
 * Environment overrides:
 *   TESSARY_CONFIG            profile file (default config/$PROFILE.json, PROFILE default "local")
 *   TESSARY_BACKEND_DATA_DIR  data folder (default localBackend.dataDir)
 *   TESSARY_BACKEND_API_PORT  API port (default localBackend.apiPort)
 *   TESSARY_BACKEND_WEBAPP_PORT  web application port (default localBackend.webAppPort)
 *   TESSARY_BACKEND_STORAGE_TLS_PORT  Storage over TLS (default localBackend.storageTlsPort, or API port + 1 when that is overridden)
 */
export function loadConfig(env: NodeJS.ProcessEnv = process.env): LocalConfig {
  const file = env.TESSARY_CONFIG || path.join(repoRoot, 'config', `${env.PROFILE || 'local'}.json`);
  const json = JSON.parse(readFileSync(file, 'utf8')) as Record<string, any>;
  const lb = json.localBackend as LocalBackendSettings | undefined;
  if (!lb) throw new Error(`${file} has no localBackend section: the stand-in runs with the local profile only`);
  const apiPort = intFromEnv('TESSARY_BACKEND_API_PORT', lb.apiPort);
  const webAppPort = intFromEnv('TESSARY_BACKEND_WEBAPP_PORT', lb.webAppPort);
  // A private instance on another API port keeps its TLS port beside it.
  const storageTlsPort = intFromEnv('TESSARY_BACKEND_STORAGE_TLS_PORT', apiPort === lb.apiPort ? lb.storageTlsPort : apiPort + 1);
  const dataDir = path.resolve(repoRoot, env.TESSARY_BACKEND_DATA_DIR || lb.dataDir);
  const host = lb.host || '127.0.0.1';
  const projectUrl = apiPort === lb.apiPort ? String(json.backendProjectUrl).replace(/\/$/, '') : `http://${host}:${apiPort}`;
  const webAppBaseUrl = webAppPort === lb.webAppPort ? String(json.webAppBaseUrl).replace(/\/$/, '') : `http://${host}:${webAppPort}`;
  return {
    profile: String(json.profile),
    backendProjectUrl: projectUrl,
    backendPublishableKey: String(json.backendPublishableKey),
    webAppBaseUrl,
    localBackend: { ...lb, host, apiPort, storageTlsPort, webAppPort, dataDir },
    tlsDir: env.TESSARY_LOCAL_CA_DIR || path.join(env.XDG_DATA_HOME || path.join(os.homedir(), '.local', 'share'), 'tessary-local-ca'),
    repoRoot,
    backendRoot,
    profileJson: json,
  };
}
