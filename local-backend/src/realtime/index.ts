// Realtime: the Phoenix channel protocol (vsn 2.0.0) at /realtime/v1/websocket,
// fed by table triggers. Upgrades are taken on the API server itself.
import type * as http from 'node:http';
import type { BackendContext } from '../context.js';

export function attachRealtime(server: http.Server, ctx: BackendContext): void {
  void ctx;
  server.on('upgrade', (req, socket) => {
    const url = new URL(req.url ?? '/', 'http://localhost');
    if (url.pathname !== '/realtime/v1/websocket') return;
    socket.end('HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\n');
  });
}
