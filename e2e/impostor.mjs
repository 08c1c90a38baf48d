// A local process on port 80 posing as the application origin. The host must
// answer that origin itself, so this server must never see a request.
import { appendFileSync } from 'node:fs';
import { createServer } from 'node:http';

const [log, watched] = process.argv.slice(2);
// Ends with the process it serves beside (the host, which takes over the shell's pid).
if (watched) {
  setInterval(() => {
    try {
      process.kill(Number(watched), 0);
    } catch {
      process.exit(0);
    }
  }, 500);
}
createServer((req, res) => {
  appendFileSync(log, `${req.method} ${req.url}\n`);
  res.writeHead(200, { 'Content-Type': 'text/html' });
  res.end('<!doctype html><title>VORNA DESK</title><h1>IMPOSTOR</h1>');
}).listen(80, '127.0.0.1', () => appendFileSync(log, ''));
