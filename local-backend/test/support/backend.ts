// Shared by the contract tests: the running stand-in (started by the test layer,
// or by hand with scripts/start and the same environment), clients and raw access.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import type pg from 'pg';
import { loadConfig } from '../../src/config.ts';
import { createPool } from '../../src/db/pool.ts';
import { demoIds, seedDemoData } from '../../src/db/seed.ts';

export const config = loadConfig();
export const apiUrl = config.backendProjectUrl;
export const publishableKey = config.backendPublishableKey;
export const serviceKey = config.localBackend.serviceKey;
export const [demoUser, otherUser] = config.localBackend.demoUsers;
export { demoIds };

export function client(key = publishableKey): SupabaseClient {
  return createClient(apiUrl, key, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    // Node 20 has no global WebSocket; Realtime is not used by these tests.
    realtime: { transport: WebSocket as never },
  });
}

export async function signedIn(user = demoUser): Promise<SupabaseClient> {
  const sb = client();
  const { error } = await sb.auth.signInWithPassword({ email: user.email, password: user.password });
  if (error) throw new Error(`sign-in of ${user.email} failed: ${error.message}`);
  return sb;
}

/** Puts the demo data back (what scripts/reset does, without a new process). */
export async function resetData(): Promise<void> {
  await seedDemoData(owner(), config);
}

let ownerPool: pg.Pool | null = null;
/** The owner's connection, for arranging rows no client could write. */
export function owner(): pg.Pool {
  ownerPool ??= createPool(config, 2);
  return ownerPool;
}

export async function closeOwner(): Promise<void> {
  await ownerPool?.end();
  ownerPool = null;
}

export async function faults(body: object | null): Promise<Response> {
  return fetch(`${apiUrl}/__faults`, {
    method: body ? 'POST' : 'DELETE',
    headers: { Authorization: `Bearer ${serviceKey}`, 'Content-Type': 'application/json' },
    body: body ? JSON.stringify(body) : undefined,
  });
}

/** A raw request with the publishable key as apikey. */
export function raw(pathAndQuery: string, init: RequestInit & { headers?: Record<string, string> } = {}): Promise<Response> {
  return fetch(`${apiUrl}${pathAndQuery}`, { ...init, headers: { apikey: publishableKey, ...(init.headers ?? {}) } });
}

export function authHeaders(token: string, extra: Record<string, string> = {}): Record<string, string> {
  return { apikey: publishableKey, Authorization: `Bearer ${token}`, ...extra };
}

export async function accessToken(sb: SupabaseClient): Promise<string> {
  const { data } = await sb.auth.getSession();
  if (!data.session) throw new Error('no session');
  return data.session.access_token;
}
