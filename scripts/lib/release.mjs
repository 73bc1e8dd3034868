// Release steps shared by `make release` (scripts/release) and the local
// stand-in's publish-release: read what a built program carries, load the
// signing key, pack an install folder as the .tar.gz the updater takes, sign
// it in minisign's format (Ed25519 over the BLAKE2b-512 digest, trusted comment
// signed too) and write latest.json beside it.
//
//   node scripts/lib/release.mjs bundle-info BINARY [KEY]
//   node scripts/lib/release.mjs check-key PROFILE.json [--key-file PATH | --key-env NAME]
//   node scripts/lib/release.mjs pack PROFILE.json FOLDER_OR_ARCHIVE VERSION OUT_DIR
//        [--key-file PATH | --key-env NAME] [--notes TEXT] [--platform KEY]
import { execFileSync } from 'node:child_process';
import { createHash, createPrivateKey, createPublicKey, sign } from 'node:crypto';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export const programName = 'tessary-vodivuved';

/** The settings a built program carries in its .tessary_bundle section. */
export function bundleInfo(binary) {
  const scratch = mkdtempSync(path.join(tmpdir(), 'bundle-info-'));
  try {
    const out = path.join(scratch, 'bundle');
    execFileSync('objcopy', ['-O', 'binary', '--only-section=.tessary_bundle', binary, out], { stdio: ['ignore', 'ignore', 'pipe'] });
    const blob = readFileSync(out);
    const end = blob.indexOf(0);
    if (blob.length === 0 || end < 0) throw new Error(`${binary} carries no embedded settings`);
    return { ...JSON.parse(blob.subarray(0, end).toString('utf8')), blob };
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

// DER prefix of a PKCS#8 Ed25519 private key; the 32-byte seed follows.
const pkcs8Ed25519Prefix = Buffer.from('302e020100300506032b657004220420', 'hex');

const privateKeyOf = (seed) => createPrivateKey({ key: Buffer.concat([pkcs8Ed25519Prefix, seed]), format: 'der', type: 'pkcs8' });

/** The key id and raw key of a minisign public key file given as Base64. */
export function parsePublicKey(text) {
  const file = Buffer.from(text, 'base64').toString('utf8');
  const line = file.split('\n').find((l) => l.trim() !== '' && !l.startsWith('untrusted comment:'));
  const bytes = Buffer.from(line ?? '', 'base64');
  if (bytes.length !== 42 || bytes.subarray(0, 2).toString() !== 'Ed') throw new Error('updatePublicKey is not a minisign public key');
  return { keyId: bytes.subarray(2, 10), key: bytes.subarray(10) };
}

/**
 * The Ed25519 seed in a key text: either 32 bytes of Base64, or an unencrypted
 * minisign secret key file (`minisign -G -W`).
 */
function seedOf(text, where) {
  const trimmed = text.trim();
  const raw = Buffer.from(trimmed, 'base64');
  if (raw.length === 32 && /^[A-Za-z0-9+/]+=*$/.test(trimmed)) return { seed: raw, keyId: null };
  const line = trimmed.split('\n').find((l) => l.trim() !== '' && !l.startsWith('untrusted comment:'));
  const bytes = Buffer.from(line ?? '', 'base64');
  // Ed, KDF algorithm, B2, salt (32), opslimit (8), memlimit (8), key id (8), secret key (64), checksum (32).
  if (bytes.length === 158 && bytes.subarray(0, 2).toString() === 'Ed' && bytes.subarray(4, 6).toString() === 'B2') {
    if (bytes[2] !== 0 || bytes[3] !== 0) {
      throw new Error(`${where} is a password-protected minisign key; give an unencrypted one (minisign -G -W) or its 32-byte seed`);
    }
    return { seed: bytes.subarray(62, 94), keyId: bytes.subarray(54, 62) };
  }
  throw new Error(`${where} holds neither a 32-byte Base64 Ed25519 seed nor a minisign secret key`);
}

/**
 * The signing key for a profile: from the file or environment variable the
 * caller names, else the development seed the local profile keeps. It must be
 * the secret half of the profile's updatePublicKey.
 */
export function loadSigningKey(profile, { keyFile, keyEnv, env = process.env } = {}) {
  let text;
  let where;
  if (keyFile && keyEnv) throw new Error('name the signing key once: KEY_FILE or KEY_ENV, not both');
  if (keyFile) {
    where = `the key file ${keyFile}`;
    try {
      text = readFileSync(keyFile, 'utf8');
    } catch (error) {
      throw new Error(`cannot read ${where}: ${error.message}`);
    }
  } else if (keyEnv) {
    where = `the environment variable ${keyEnv}`;
    text = env[keyEnv];
    if (!text) throw new Error(`${where} is not set; it should hold the release signing key`);
  } else if (typeof profile.localBackend?.releaseSigningKeySeed === 'string') {
    where = `the development seed of the ${profile.profile} profile`;
    text = profile.localBackend.releaseSigningKeySeed;
  } else {
    throw new Error(
      `no signing key for the ${profile.profile} profile: name a key file with KEY_FILE=PATH or an environment ` +
        'variable holding the key with KEY_ENV=NAME (the release key never lives in the repository)',
    );
  }
  const { seed, keyId } = seedOf(text, where);
  const published = parsePublicKey(String(profile.updatePublicKey ?? ''));
  const ours = createPublicKey(privateKeyOf(seed)).export({ format: 'der', type: 'spki' }).subarray(-32);
  if (!ours.equals(published.key) || (keyId && !keyId.equals(published.keyId))) {
    throw new Error(`${where} is not the key whose public half the ${profile.profile} profile embeds (updatePublicKey)`);
  }
  return { keyId: published.keyId, seed };
}

/** Text of a whole minisign signature file for `data`. */
export function minisignSignatureFile(data, key, trustedComment) {
  const privateKey = privateKeyOf(key.seed);
  const digest = createHash('blake2b512').update(data).digest();
  const signature = sign(null, digest, privateKey);
  const line = Buffer.concat([Buffer.from('ED'), key.keyId, signature]);
  const global = sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), privateKey);
  return (
    'untrusted comment: signature from the Tessary Vodivuved release key\n' +
    `${line.toString('base64')}\ntrusted comment: ${trustedComment}\n${global.toString('base64')}\n`
  );
}

/** The updater's platform key for this machine. */
export function defaultPlatform() {
  const arch = { x64: 'x86_64', arm64: 'aarch64' }[process.arch] ?? process.arch;
  return `linux-${arch}-app`;
}

function writeAtomically(file, text) {
  // Readers never see half a file.
  writeFileSync(`${file}.partial`, text);
  renameSync(`${file}.partial`, file);
}

/**
 * Packs `source` (an install folder, or an archive made from one) into OUT_DIR
 * as tessary-vodivuved-VERSION-PLATFORM.tar.gz with its .minisig, and writes
 * latest.json pointing at the archive beside the profile's update endpoint.
 */
export function packRelease({ profile, source, version, outDir, key, notes, platform = defaultPlatform() }) {
  if (!/^v*\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$/.test(version)) {
    throw new Error(`VERSION ${JSON.stringify(version)} is not a semantic version such as 1.2.0`);
  }
  mkdirSync(outDir, { recursive: true });
  const archiveName = `${programName}-${version}-${platform.replace(/-app$/, '')}.tar.gz`;
  const archivePath = path.join(outDir, archiveName);
  if (statSync(source).isDirectory()) {
    if (!statSync(path.join(source, 'bin', programName)).isFile()) throw new Error(`${source}/bin/${programName} is missing`);
    // Arguments, never a shell line: the folder name is passed as is.
    execFileSync('tar', ['--sort=name', '--owner=0', '--group=0', '--numeric-owner', '-C', path.dirname(path.resolve(source)),
      '-czf', `${archivePath}.partial`, '--', path.basename(path.resolve(source))]);
    renameSync(`${archivePath}.partial`, archivePath);
  } else if (path.resolve(source) !== path.resolve(archivePath)) {
    copyFileSync(source, `${archivePath}.partial`);
    renameSync(`${archivePath}.partial`, archivePath);
  }
  const archive = readFileSync(archivePath);
  const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${archiveName}\tversion:${version}`;
  const signatureFile = minisignSignatureFile(archive, key, trusted);
  const signaturePath = `${archivePath}.minisig`;
  writeAtomically(signaturePath, signatureFile);

  const endpoint = new URL(profile.updateEndpoint);
  const manifest = {
    version,
    ...(notes ? { notes } : {}),
    pub_date: new Date().toISOString(),
    platforms: {
      [platform]: {
        url: new URL(encodeURIComponent(archiveName), endpoint).href,
        signature: Buffer.from(signatureFile).toString('base64'),
      },
    },
  };
  const manifestPath = path.join(outDir, 'latest.json');
  writeAtomically(manifestPath, JSON.stringify(manifest, null, 2) + '\n');
  return { archivePath, signaturePath, manifestPath, manifest };
}

function main(argv) {
  const args = [...argv];
  const option = (name) => {
    const at = args.indexOf(name);
    if (at < 0) return undefined;
    const [, value] = args.splice(at, 2);
    if (value === undefined) throw new Error(`${name} needs a value`);
    return value;
  };
  const command = args.shift();
  if (command === 'bundle-info') {
    const [binary, key] = args;
    const info = bundleInfo(binary);
    delete info.blob;
    console.log(key ? String(info[key]) : JSON.stringify(info, null, 2));
    return;
  }
  const keyOptions = { keyFile: option('--key-file') || undefined, keyEnv: option('--key-env') || undefined };
  const notes = option('--notes');
  const platform = option('--platform');
  const profile = JSON.parse(readFileSync(args[0] ?? '', 'utf8'));
  const key = loadSigningKey(profile, keyOptions);
  if (command === 'check-key') return;
  if (command !== 'pack' || args.length !== 4) throw new Error('usage: see the head of scripts/lib/release.mjs');
  const [, source, version, outDir] = args;
  const made = packRelease({ profile, source, version, outDir, key, notes, ...(platform ? { platform } : {}) });
  console.log(JSON.stringify({ archive: made.archivePath, signature: made.signaturePath, manifest: made.manifestPath }));
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  try {
    main(process.argv.slice(2));
  } catch (error) {
    console.error(`release: ${error instanceof Error ? error.message : String(error)}`);
    process.exit(1);
  }
}
