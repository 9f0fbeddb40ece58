// The release server on a fresh SQLite database in a temporary folder, for the scripts that
// measure or photograph the pages (bench/lighthouse.mjs, scripts/screenshots.mjs).
//
//   const server = await startServer({ root, buildDir });   // { base, adminPassword, folder, stop() }
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

export function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const force = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => { clearTimeout(force); resolve(); });
    child.kill('SIGTERM');
  });
}

export async function startServer({ root, buildDir, resourceDir = root }) {
  const bin = path.join(buildDir, 'zorv-pcm');
  if (!fs.existsSync(bin)) throw new Error(`${bin} ausente: compile antes (ninja -C build)`);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-server-'));
  const port = await freePort();
  const adminPassword = `Adm-${crypto.randomBytes(6).toString('hex')}!`;
  const logPath = path.join(folder, 'server.log');
  const log = fs.openSync(logPath, 'w');
  const child = spawn(bin, [], {
    cwd: folder,
    env: { ...process.env, PORT: String(port), DATABASE_URL: `sqlite:///${folder}/zorv_pcm.db`, ADMIN_INITIAL_PASSWORD: adminPassword, ZORV_RESOURCE_DIR: resourceDir },
    stdio: ['ignore', log, log],
  });
  const stop = async () => {
    await stopChild(child);
    fs.rmSync(folder, { recursive: true, force: true, maxRetries: 3 });
  };
  process.on('exit', () => { if (child.exitCode === null) child.kill('SIGKILL'); });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 300 && child.exitCode === null; i++) {
    try { if ((await fetch(`${base}/health`)).ok) return { base, adminPassword, folder, stop }; } catch { /* not yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  const tail = fs.readFileSync(logPath, 'utf8').slice(-2000);
  await stop();
  throw new Error(`o servidor não respondeu /health:\n${tail}`);
}
