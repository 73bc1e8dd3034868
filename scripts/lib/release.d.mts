// Types of release.mjs for the stand-in's TypeScript.
export const programName: string;
export interface SigningKey {
  keyId: Buffer;
  seed: Buffer;
}
export function bundleInfo(binary: string): Record<string, unknown> & { blob: Buffer };
export function parsePublicKey(text: string): { keyId: Buffer; key: Buffer };
export function loadSigningKey(
  profile: Record<string, unknown>,
  options?: { keyFile?: string; keyEnv?: string; env?: Record<string, string | undefined> },
): SigningKey;
export function minisignSignatureFile(data: Buffer, key: SigningKey, trustedComment: string): string;
export function defaultPlatform(): string;
export function packRelease(options: {
  profile: Record<string, unknown>;
  source: string;
  version: string;
  outDir: string;
  key: SigningKey;
  notes?: string;
  platform?: string;
}): { archivePath: string; signaturePath: string; manifestPath: string; manifest: Record<string, unknown> };
