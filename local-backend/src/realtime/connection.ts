// One client socket: its joined channels and the Phoenix message handling.
import type { WebSocket } from 'ws';
import type { JwtClaims } from '../context.ts';
import {
  BindingError, bindingListensTo, describeBinding, filterMatches, parseBindings, type Binding,
} from './bindings.ts';
import type { ColumnInfo, TableChange } from './changes.ts';
import { decodeFrame, encodeFrame, FrameError, reply, type Frame } from './protocol.ts';
import type { TokenCheck } from './tokens.ts';

const TOPIC_PREFIX = 'realtime:';
// setTimeout holds at most about 24.8 days.
const MAX_TIMER_MS = 2 ** 31 - 1;

interface Channel {
  topic: string;
  joinRef: string | null;
  bindings: Binding[];
  claims: JwtClaims | null;
  token: unknown;
  expiryTimer: NodeJS.Timeout | null;
}

/** What a connection needs from the server around it. */
export interface ConnectionHost {
  readonly stalled: boolean;
  checkToken(token: unknown): Promise<TokenCheck>;
  /** Checks that the bindings name published tables and existing columns; returns the problem or null. */
  validateBindings(bindings: Binding[]): Promise<string | null>;
  columnsOf(schema: string, table: string): Promise<ColumnInfo[]>;
  /** Reads a row back as the given user; null when row security hides it or it is gone. */
  readRow(claims: JwtClaims | null, change: TableChange): Promise<Record<string, unknown> | null>;
  forget(connection: RealtimeConnection): void;
}

export class RealtimeConnection {
  private readonly channels = new Map<string, Channel>();
  private inbox: Promise<void> = Promise.resolve();

  constructor(private readonly socket: WebSocket, private readonly host: ConnectionHost) {
    socket.on('message', (data, isBinary) => {
      if (this.host.stalled) return;
      if (isBinary) {
        socket.close(1003, 'binary frames are not supported');
        return;
      }
      const text = data.toString();
      // One message at a time, so a token change cannot overtake its join.
      this.inbox = this.inbox.then(() => this.receive(text)).catch((err) => {
        console.error('realtime: message failed:', err);
      });
    });
    // Protocol errors (an oversized frame, bad UTF-8) end this socket only.
    socket.on('error', (err) => console.error('realtime: socket error:', err.message));
    socket.on('close', () => {
      for (const channel of this.channels.values()) this.stopTimer(channel);
      this.channels.clear();
      this.host.forget(this);
    });
  }

  /** Ends the connection as a network failure would: no close frame. */
  drop(): void {
    this.socket.terminate();
  }

  close(code: number, reason: string): void {
    this.socket.close(code, reason);
  }

  private send(frame: Frame): void {
    if (this.socket.readyState === this.socket.OPEN && !this.host.stalled) {
      this.socket.send(encodeFrame(frame));
    }
  }

  private async receive(text: string): Promise<void> {
    let frame: Frame;
    try {
      frame = decodeFrame(text);
    } catch (err) {
      if (err instanceof FrameError) {
        this.socket.close(1007, err.message);
        return;
      }
      throw err;
    }
    if (frame.topic === 'phoenix' && frame.event === 'heartbeat') {
      this.send(reply(frame, 'ok', {}));
      return;
    }
    if (frame.event === 'phx_join') {
      try {
        await this.join(frame);
      } catch (err) {
        // The database failing mid-join: the client hears of it now rather than by its timeout.
        console.error('realtime: join failed:', err);
        this.send(reply(frame, 'error', { reason: 'Realtime was unable to join the channel. Try again.' }));
      }
      return;
    }
    const channel = this.channels.get(frame.topic);
    if (!channel) {
      this.send(reply(frame, 'error', { reason: 'unmatched topic' }));
      return;
    }
    switch (frame.event) {
      case 'phx_leave':
        this.send(reply(frame, 'ok', {}));
        this.closeChannel(channel);
        return;
      case 'access_token':
        await this.changeToken(channel, frame.payload.access_token);
        return;
      default:
        // Broadcast and presence are not offered; pushes expecting an answer get one.
        if (frame.ref !== null) {
          this.send(reply(frame, 'error', { reason: `unsupported event "${frame.event}"` }));
        }
    }
  }

  private async join(frame: Frame): Promise<void> {
    if (!frame.topic.startsWith(TOPIC_PREFIX)) {
      this.send(reply(frame, 'error', { reason: 'unmatched topic' }));
      return;
    }
    const previous = this.channels.get(frame.topic);
    if (previous) this.closeChannel(previous);

    const config = (frame.payload.config ?? {}) as Record<string, unknown>;
    let bindings: Binding[];
    try {
      bindings = parseBindings(config.postgres_changes);
    } catch (err) {
      if (!(err instanceof BindingError)) throw err;
      this.send(reply(frame, 'error', { reason: `Invalid postgres_changes parameters: ${err.message}` }));
      return;
    }
    const token = frame.payload.access_token;
    const check = await this.host.checkToken(token);
    if (!check.ok) {
      this.send(reply(frame, 'error', { reason: check.reason }));
      return;
    }
    const problem = await this.host.validateBindings(bindings);
    if (problem) {
      this.send(reply(frame, 'error', { reason: problem }));
      return;
    }
    const channel: Channel = {
      topic: frame.topic,
      joinRef: frame.joinRef,
      bindings,
      claims: check.claims,
      token,
      expiryTimer: null,
    };
    this.channels.set(frame.topic, channel);
    this.armExpiry(channel, check.expiresAtMs);
    this.send(reply(frame, 'ok', { postgres_changes: bindings.map(describeBinding) }));
    if (bindings.length > 0) {
      this.send({
        joinRef: frame.joinRef,
        ref: null,
        topic: frame.topic,
        event: 'system',
        payload: {
          extension: 'postgres_changes',
          status: 'ok',
          message: 'Subscribed to PostgreSQL',
          channel: frame.topic.slice(TOPIC_PREFIX.length),
        },
      });
    }
  }

  private async changeToken(channel: Channel, token: unknown): Promise<void> {
    if (token === channel.token) return;
    const check = await this.host.checkToken(token);
    if (this.channels.get(channel.topic) !== channel) return;
    if (!check.ok) {
      this.refuseChannel(channel, check.reason);
      return;
    }
    channel.token = token;
    channel.claims = check.claims;
    this.armExpiry(channel, check.expiresAtMs);
  }

  private armExpiry(channel: Channel, expiresAtMs: number | null): void {
    this.stopTimer(channel);
    if (expiresAtMs === null) return;
    const wait = Math.min(Math.max(expiresAtMs - Date.now(), 0), MAX_TIMER_MS);
    channel.expiryTimer = setTimeout(() => {
      channel.expiryTimer = null;
      if (this.channels.get(channel.topic) !== channel) return;
      if (Date.now() < expiresAtMs) {
        this.armExpiry(channel, expiresAtMs);
        return;
      }
      const ago = Math.floor((Date.now() - expiresAtMs) / 1000);
      this.refuseChannel(channel, `InvalidJWTToken: Token has expired ${ago} seconds ago`);
    }, wait);
  }

  private stopTimer(channel: Channel): void {
    if (channel.expiryTimer) clearTimeout(channel.expiryTimer);
    channel.expiryTimer = null;
  }

  /** A system error for the channel, then its close. */
  private refuseChannel(channel: Channel, message: string): void {
    this.send({
      joinRef: channel.joinRef,
      ref: null,
      topic: channel.topic,
      event: 'system',
      payload: {
        extension: 'system',
        status: 'error',
        message,
        channel: channel.topic.slice(TOPIC_PREFIX.length),
      },
    });
    this.closeChannel(channel);
  }

  private closeChannel(channel: Channel): void {
    this.stopTimer(channel);
    this.channels.delete(channel.topic);
    this.send({ joinRef: channel.joinRef, ref: channel.joinRef, topic: channel.topic, event: 'phx_close', payload: {} });
  }

  /** Sends a change to every channel of this socket with a binding it reaches. */
  async deliver(change: TableChange): Promise<void> {
    for (const channel of [...this.channels.values()]) {
      const listening = channel.bindings.filter((b) => bindingListensTo(b, change.type, change.schema, change.table));
      if (listening.length === 0) continue;
      let record: Record<string, unknown> | null = null;
      let oldRecord: Record<string, unknown> | null = null;
      if (change.type === 'DELETE') {
        // Deletions are not filtered by row security; the old row is all there is.
        oldRecord = change.replicaFull ? change.oldRow : change.oldKey;
      } else {
        record = await this.host.readRow(channel.claims, change);
        if (record === null) continue;
        if (change.type === 'UPDATE') oldRecord = change.replicaFull ? change.oldRow : change.oldKey;
      }
      // Filters look at the new row, or at the whole old row of a deletion.
      const subject = record ?? change.oldRow ?? change.oldKey ?? {};
      const ids = listening.filter((b) => !b.filter || filterMatches(b.filter, subject)).map((b) => b.id);
      if (ids.length === 0 || this.channels.get(channel.topic) !== channel) continue;
      const data: Record<string, unknown> = {
        columns: await this.host.columnsOf(change.schema, change.table),
        commit_timestamp: change.commitTimestamp,
        errors: null,
      };
      if (record) data.record = record;
      if (oldRecord) data.old_record = oldRecord;
      data.schema = change.schema;
      data.table = change.table;
      data.type = change.type;
      this.send({ joinRef: null, ref: null, topic: channel.topic, event: 'postgres_changes', payload: { ids, data } });
    }
  }
}
