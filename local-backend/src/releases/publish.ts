// Publishes a release of the desktop program to the stand-in's public storage,
// as the release pipeline does for the hosted project: a .tar.gz of one
// install folder, its minisign signature (Ed25519 over the BLAKE2b-512 digest,
// trusted comment signed too) and latest.json pointing at both.
//
//   publish-release INSTALL_DIR VERSION [--notes TEXT] [--platform KEY]
//
// The signing key is the profile's localBackend.releaseSigningKeySeed; its
// public half must be the profile's updatePublicKey, which the program embeds.
import { createHash, createPrivateKey, createPublicKey, sign } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { loadConfig } from '../config.ts';

export const releasesBucket = 'vodivuved-releases';

// DER prefix of a PKCS#8 Ed25519 private key; the 32-byte seed follows.
const pkcs8Ed25519Prefix = Buffer.from('302e020100300506032b657004220420', 'hex');

export interface SigningKey {
  keyId: Buffer; // 8 bytes
  seed: Buffer; // 32 bytes
}

/** The key id of a minisign public key file given as Base64, and its raw key. */
export function parsePublicKey(text: string): { keyId: Buffer; key: Buffer } {
  const file = Buffer.from(text, 'base64').toString('utf8');
  const line = file.split('\n').find((l) => l.trim() !== '' && !l.startsWith('untrusted comment:'));
  const bytes = Buffer.from(line ?? '', 'base64');
  if (bytes.length !== 42 || bytes.subarray(0, 2).toString() !== 'Ed') throw new Error('updatePublicKey is not a minisign public key');
  return { keyId: bytes.subarray(2, 10), key: bytes.subarray(10) };
}

/** Base64 of a whole minisign signature file for `data`. */
export function minisignSignature(data: Buffer, key: SigningKey, trustedComment: string): string {
  const privateKey = createPrivateKey({ key: Buffer.concat([pkcs8Ed25519Prefix, key.seed]), format: 'der', type: 'pkcs8' });
  const digest = createHash('blake2b512').update(data).digest();
  const signature = sign(null, digest, privateKey);
  const line = Buffer.concat([Buffer.from('ED'), key.keyId, signature]);
  const global = sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), privateKey);
  const file =
    'untrusted comment: signature from the Tessary Vodivuved release key\n' +
    `${line.toString('base64')}\ntrusted comment: ${trustedComment}\n${global.toString('base64')}\n`;
  return Buffer.from(file).toString('base64');
}

function signingKey(profile: Record<string, unknown>, seedText: unknown): SigningKey {
  if (typeof seedText !== 'string') throw new Error('the profile has no localBackend.releaseSigningKeySeed');
  const seed = Buffer.from(seedText, 'base64');
  if (seed.length !== 32) throw new Error('releaseSigningKeySeed must be 32 bytes of Base64');
  const published = parsePublicKey(String(profile.updatePublicKey ?? ''));
  const ours = createPublicKey(createPrivateKey({ key: Buffer.concat([pkcs8Ed25519Prefix, seed]), format: 'der', type: 'pkcs8' }))
    .export({ format: 'der', type: 'spki' })
    .subarray(-32);
  if (!ours.equals(published.key)) throw new Error('releaseSigningKeySeed does not belong to updatePublicKey');
  return { keyId: published.keyId, seed };
}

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
  const platform = option('--platform') ?? 'linux-x86_64-app';
  const [installDir, version] = args;
  if (!installDir || !version || args.length !== 2) {
    throw new Error('usage: publish-release INSTALL_DIR VERSION [--notes TEXT] [--platform KEY]');
  }
  const folder = path.resolve(installDir);
  if (!statSync(path.join(folder, 'bin', 'tessary-vodivuved')).isFile()) throw new Error(`${folder}/bin/tessary-vodivuved is missing`);

  const config = loadConfig();
  const key = signingKey(config.profileJson, config.localBackend.releaseSigningKeySeed);
  const bucket = path.join(config.localBackend.dataDir, 'storage', releasesBucket);
  mkdirSync(bucket, { recursive: true });

  const archiveName = `tessary-vodivuved-${version}-${platform}.tar.gz`;
  // Arguments, never a shell line: the folder name is passed as is.
  execFileSync('tar', ['-C', path.dirname(folder), '-czf', path.join(bucket, archiveName), '--', path.basename(folder)]);
  const archive = readFileSync(path.join(bucket, archiveName));
  const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${archiveName}\tversion:${version}`;
  const origin = `https://${config.localBackend.host}:${config.localBackend.storageTlsPort}`;
  const manifest = {
    version,
    ...(notes ? { notes } : {}),
    pub_date: new Date().toISOString(),
    platforms: {
      [platform]: {
        url: `${origin}/storage/v1/object/public/${releasesBucket}/${encodeURIComponent(archiveName)}`,
        signature: minisignSignature(archive, key, trusted),
      },
    },
  };
  // Readers never see half a manifest.
  const partial = path.join(bucket, 'latest.json.partial');
  writeFileSync(partial, JSON.stringify(manifest, null, 2) + '\n');
  renameSync(partial, path.join(bucket, 'latest.json'));
  console.log(`publish-release: ${version} for ${platform} at ${origin}/storage/v1/object/public/${releasesBucket}/latest.json`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  try {
    main(process.argv.slice(2));
  } catch (error) {
    console.error(`publish-release: ${error instanceof Error ? error.message : String(error)}`);
    process.exit(1);
  }
}
