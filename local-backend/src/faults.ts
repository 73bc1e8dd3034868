// The fault switch: lets tests make the stand-in misbehave on purpose.
import { EventEmitter } from 'node:events';

export interface FaultRule {
  /** HTTP method to match (any when absent). */
  method?: string;
  /** Path prefix to match, e.g. "/rest/v1/time_entries". */
  path: string;
  /** How many matching requests the rule still applies to. */
  remaining: number;
  /** Answer with this status (503 by default) unless only a delay is asked for. */
  status?: number;
  /** Retry-After header value in seconds, when set. */
  retryAfter?: number;
  /** Delay before answering (or before handling normally when `status` is absent and `delayOnly` is set). */
  delayMs?: number;
  /** Only delay, then answer normally. */
  delayOnly?: boolean;
}

export type WebSocketFault = 'drop' | 'stall' | 'resume';

export interface FaultSnapshot {
  rules: FaultRule[];
  accessTokenLifetimeSeconds: number | null;
  magicLinkLifetimeSeconds: number | null;
  webSocket: 'normal' | 'stalled';
}

/**
 * Shared by the HTTP layer and Realtime. Realtime listens for 'websocket'
 * events ('drop': close every socket without a close frame; 'stall': stop
 * answering and delivering until 'resume') and reads `webSocketStalled`.
 */
export class FaultState extends EventEmitter {
  rules: FaultRule[] = [];
  /** Overrides the configured access-token lifetime for tokens issued from now on. */
  accessTokenLifetimeSeconds: number | null = null;
  /** Overrides the magic-link lifetime (checked at verification). */
  magicLinkLifetimeSeconds: number | null = null;
  webSocketStalled = false;

  /** The first rule matching the request, consumed by one; null when none applies. */
  take(method: string, pathname: string): FaultRule | null {
    const rule = this.rules.find(
      (r) => r.remaining > 0 && (!r.method || r.method.toUpperCase() === method.toUpperCase()) && pathname.startsWith(r.path),
    );
    if (!rule) return null;
    rule.remaining -= 1;
    this.rules = this.rules.filter((r) => r.remaining > 0);
    return { ...rule };
  }

  webSocket(action: WebSocketFault): void {
    this.webSocketStalled = action === 'stall';
    this.emit('websocket', action);
  }

  clear(): void {
    this.rules = [];
    this.accessTokenLifetimeSeconds = null;
    this.magicLinkLifetimeSeconds = null;
    if (this.webSocketStalled) this.webSocket('resume');
  }

  snapshot(): FaultSnapshot {
    return {
      rules: this.rules.map((r) => ({ ...r })),
      accessTokenLifetimeSeconds: this.accessTokenLifetimeSeconds,
      magicLinkLifetimeSeconds: this.magicLinkLifetimeSeconds,
      webSocket: this.webSocketStalled ? 'stalled' : 'normal',
    };
  }
}
