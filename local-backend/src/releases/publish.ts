// Publishes a release of the desktop program to the stand-in's public storage,
// with the same steps `make release` takes for the hosted project (shared in
// scripts/lib/release.mjs): a .tar.gz of one install folder, its minisign
// signature and latest.json pointing at both.
//
//   publish-release INSTALL_DIR|ARCHIVE VERSION [--notes TEXT] [--platform KEY]
//
// ARCHIVE is a release made by `make release PROFILE=local`; it is signed
// again, as publishing would. The signing key is the profile's development
// seed (localBackend.releaseSigningKeySeed); its public half must be the
// profile's updatePublicKey, which the program embeds.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { loadSigningKey, packRelease } from '../../../scripts/lib/release.mjs';
import { loadConfig } from '../config.ts';

export const releasesBucket = 'vodivuved-releases';

function main(argv: string[]): void {
  const args = [...argv];
  const option = (name: string): string | undefined => {
    const at = args.indexOf(name);
    if (at < 0) return undefined;
    const [, value] = args.splice(at, 2);
    if (value === undefined) throw new Error(`${name} needs a value`);
    return value;
  };
  const notes = option('--notes');
  const platform = option('--platform');
  const [source, version] = args;
  if (!source || !version || args.length !== 2) {
    throw new Error('usage: publish-release INSTALL_DIR|ARCHIVE VERSION [--notes TEXT] [--platform KEY]');
  }
  if (!existsSync(source)) throw new Error(`${source} does not exist`);

  const config = loadConfig();
  const key = loadSigningKey(config.profileJson);
  const bucket = path.join(config.localBackend.dataDir, 'storage', releasesBucket);
  const made = packRelease({
    profile: config.profileJson,
    source: path.resolve(source),
    version,
    outDir: bucket,
    key,
    ...(notes ? { notes } : {}),
    ...(platform ? { platform } : {}),
  });
  console.log(`publish-release: ${version} at ${String(config.profileJson.updateEndpoint)} (${path.basename(made.archivePath)})`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  try {
    main(process.argv.slice(2));
  } catch (error) {
    console.error(`publish-release: ${error instanceof Error ? error.message : String(error)}`);
    process.exit(1);
  }
}
