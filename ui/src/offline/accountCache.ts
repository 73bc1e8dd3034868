// The account as last read (profile and businesses), so a start without
// network opens on the last known business instead of an error.
import type { Organization, Profile } from '../backend/types'
import { openOutboxStorage } from './outbox'

export interface CachedAccount {
  profile: Profile | null
  organizations: Organization[]
}

export async function readCachedAccount(userId: string): Promise<CachedAccount | undefined> {
  try {
    const storage = await openOutboxStorage(userId)
    try {
      return await storage.readCache<CachedAccount>('account')
    } finally {
      storage.close()
    }
  } catch {
    return undefined
  }
}

export async function cacheAccount(userId: string, account: CachedAccount): Promise<void> {
  try {
    const storage = await openOutboxStorage(userId)
    try {
      await storage.writeCache('account', account)
    } finally {
      storage.close()
    }
  } catch {
    // The cache only helps a start without network; the account itself was read.
  }
}
