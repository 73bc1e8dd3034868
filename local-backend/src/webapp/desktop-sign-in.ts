// The server half of the desktop sign-in: checks the user's password with the
// Auth service and obtains a one-time token hash for them with the service key.
// The key never leaves this process; the browser gets only the hash, which it
// encrypts for the desktop app itself.
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import type { LocalConfig } from '../config.ts';

export class SignInRefused extends Error {
  constructor(readonly status: number, message: string) {
    super(message);
  }
}

const clientOptions = {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  // Node 20 has no WebSocket of its own; the client insists on one even unused.
  realtime: { transport: WebSocket as never },
};

export async function issueDesktopToken(config: LocalConfig, email: string, password: string): Promise<string> {
  const user = createClient(config.backendProjectUrl, config.backendPublishableKey, clientOptions);
  const signIn = await user.auth.signInWithPassword({ email, password });
  if (signIn.error || !signIn.data.user?.email) {
    throw new SignInRefused(signIn.error?.status === 400 ? 401 : 502, signIn.error?.message ?? 'Sign-in failed.');
  }
  // The password session was only a check; end it again.
  await user.auth.signOut({ scope: 'local' });

  const admin = createClient(config.backendProjectUrl, config.localBackend.serviceKey, clientOptions);
  const link = await admin.auth.admin.generateLink({ type: 'magiclink', email: signIn.data.user.email });
  const tokenHash = link.data?.properties?.hashed_token;
  if (link.error || !tokenHash) {
    throw new SignInRefused(502, link.error?.message ?? 'The Auth service gave no sign-in token.');
  }
  return tokenHash;
}
