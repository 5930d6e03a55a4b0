import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, sep } from 'node:path';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

async function readInside(root: string, key: string): Promise<Buffer | undefined> {
  const file = normalize(join(root, key));
  if (file !== root && !file.startsWith(root + sep)) return undefined;
  try {
    return await readFile(file);
  } catch {
    return undefined;
  }
}

// Serves a built front end the way the program's page scheme does: the path, then the path
// with ".html", then with "/index.html", then "/index.html" itself; so route windows ("/about")
// get the main page with their address intact.
export async function serveDist(root: string): Promise<{ origin: string; close(): Promise<void> }> {
  const server: Server = createServer(async (req, res) => {
    let path = new URL(req.url ?? '/', 'http://localhost').pathname;
    if (path.endsWith('/')) path = path.slice(0, -1);
    try {
      path = decodeURIComponent(path);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (path === '') path = '/index.html';
    for (const key of [path, `${path}.html`, `${path}/index.html`, '/index.html']) {
      const body = await readInside(root, key);
      if (!body) continue;
      const type = TYPES[extname(key)] ?? 'text/html; charset=utf-8';
      res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' }).end(body);
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
