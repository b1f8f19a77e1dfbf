// Set-up and inspection of the MCP service's state database from a test: SQL through the sqlite3
// shell (or Python's sqlite3 module when the shell is missing), and Hub tokens sealed the way the
// service seals them (XChaCha20-Poly1305 under the master key: 24-byte nonce, ciphertext, tag).
import { spawnSync } from 'node:child_process';
import { createCipheriv, randomBytes } from 'node:crypto';

function sqliteShell() {
  if (spawnSync('sqlite3', ['-version']).status === 0) return 'sqlite3';
  if (spawnSync('python3', ['-c', 'import sqlite3']).status === 0) return 'python3';
  return null;
}

const shell = sqliteShell();

// Why SQL cannot run here, or false when it can (for `test(..., { skip })`).
export const sqliteMissing = shell ? false : 'neither the sqlite3 shell nor python3 is installed';

const PYTHON = `
import sqlite3, sys, json
db = sqlite3.connect(sys.argv[1])
cur = db.cursor()
rows = []
for statement in sys.stdin.read().split(';\\n'):
    if statement.strip():
        cur.execute(statement)
        rows = cur.fetchall() or rows
db.commit()
print("\\n".join("|".join("" if v is None else str(v) for v in row) for row in rows))
`;

// Runs the statements (each ending in ";\n") and returns the rows of the last one that gave rows,
// as "a|b" lines.
export function sql(file, statements) {
  const r = shell === 'sqlite3'
    ? spawnSync('sqlite3', ['-bail', file], { input: statements, encoding: 'utf8' })
    : spawnSync('python3', ['-c', PYTHON, file], { input: statements, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`sql failed: ${r.stderr}`);
  return r.stdout.replace(/\n$/, '');
}

function hchacha20(key, nonce16) {
  const s = new Uint32Array(16);
  s.set([0x61707865, 0x3320646e, 0x79622d32, 0x6b206574]);
  for (let i = 0; i < 8; i++) s[4 + i] = key.readUInt32LE(4 * i);
  for (let i = 0; i < 4; i++) s[12 + i] = nonce16.readUInt32LE(4 * i);
  const rotl = (v, n) => ((v << n) | (v >>> (32 - n))) >>> 0;
  const qr = (a, b, c, d) => {
    s[a] += s[b]; s[d] = rotl(s[d] ^ s[a], 16);
    s[c] += s[d]; s[b] = rotl(s[b] ^ s[c], 12);
    s[a] += s[b]; s[d] = rotl(s[d] ^ s[a], 8);
    s[c] += s[d]; s[b] = rotl(s[b] ^ s[c], 7);
  };
  for (let i = 0; i < 10; i++) {
    qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15);
    qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14);
  }
  const out = Buffer.alloc(32);
  [0, 1, 2, 3, 12, 13, 14, 15].forEach((w, i) => out.writeUInt32LE(s[w], 4 * i));
  return out;
}

// The sealed blob of `text` under the Base64 master key, as hex for an SQL X'' literal.
export function sealHex(masterKeyBase64, text) {
  const key = Buffer.from(masterKeyBase64, 'base64');
  const nonce = randomBytes(24);
  const subkey = hchacha20(key, nonce.subarray(0, 16));
  const iv = Buffer.concat([Buffer.alloc(4), nonce.subarray(16)]);
  const cipher = createCipheriv('chacha20-poly1305', subkey, iv, { authTagLength: 16 });
  const body = Buffer.concat([cipher.update(text, 'utf8'), cipher.final()]);
  return Buffer.concat([nonce, body, cipher.getAuthTag()]).toString('hex');
}
