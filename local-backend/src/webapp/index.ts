// The web application's pages (sign-in for the desktop companion, a timer page,
// and the simple pages the popover links to), served on their own port.
import * as http from 'node:http';
import type { BackendContext } from '../context.js';

export async function startWebApp(ctx: BackendContext): Promise<http.Server> {
  const { host, webAppPort } = ctx.config.localBackend;
  const server = http.createServer((_req, res) => {
    res.writeHead(503, { 'Content-Type': 'text/plain; charset=utf-8' });
    res.end('Starting.\n');
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(webAppPort, host, () => resolve());
  });
  return server;
}
