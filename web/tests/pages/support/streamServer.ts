import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface Received {
  method: string;
  path: string;
  headers: IncomingMessage['headers'];
  body: string;
}

export type Handler = (req: Received, res: ServerResponse) => void | Promise<void>;

// A loopback server that the pages under test may call from their own origin (CORS for any
// origin, preflights answered) and whose handlers write their answers piece by piece.
export async function streamServer(routes: Record<string, Handler>) {
  const received: Received[] = [];
  const server = createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Allow-Headers', '*');
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PUT, OPTIONS');
    if (req.method === 'OPTIONS') {
      res.writeHead(204).end();
      return;
    }
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const path = new URL(req.url ?? '/', 'http://localhost').pathname;
      const r: Received = { method: req.method ?? '', path, headers: req.headers, body: Buffer.concat(chunks).toString('utf8') };
      received.push(r);
      const handler = routes[path];
      if (!handler) {
        res.writeHead(404).end();
        return;
      }
      Promise.resolve(handler(r, res)).catch((err: unknown) => {
        res.destroy(err instanceof Error ? err : new Error(String(err)));
      });
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    received,
    routes,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

export const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Writes the pieces one after another, each flushed on its own, with a pause between them.
export async function writePieces(res: ServerResponse, type: string, pieces: Array<string | Buffer>, pauseMs = 0) {
  res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' });
  for (const piece of pieces) {
    res.write(piece);
    if (pauseMs > 0) await sleep(pauseMs);
  }
  res.end();
}
