// Writes a PMTiles v3 archive of made-up tiles, then reads every tile back with the pmtiles
// library twice: through the tiles scheme's answers (each range asked of one peer program, which
// runs our request handler) and straight from the file. Prints one line a tile and way:
//   written|scheme|file z/x/y sha256-or-"none"
// and a last line "requests N" with the number of range requests answered with 206.
//
// node check.mjs <peer program> <Maps folder> <archive name>
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { PMTiles, zxyToTileId } from "pmtiles";

const [peer, mapsFolder, name] = process.argv.slice(2);
const archivePath = path.join(mapsFolder, name);

function varint(out, value) {
  while (value >= 128) {
    out.push((value % 128) | 128);
    value = Math.floor(value / 128);
  }
  out.push(value);
}

function tileBytes(id) {
  const length = ((id * 7919) % 30000) + 1;
  const bytes = Buffer.alloc(length);
  let state = id + 1;
  for (let i = 0; i < length; i++) {
    state = (state * 1103515245 + 12345) % 2147483648;
    bytes[i] = state >> 16;
  }
  return bytes;
}

function madeUpTiles() {
  const tiles = [];
  for (let z = 0; z <= 4; z++) {
    const side = 2 ** z;
    for (let x = 0; x < side; x++) {
      for (let y = 0; y < side; y++) {
        if (z === 4 && (x + y) % 5 !== 0) continue;
        const id = zxyToTileId(z, x, y);
        tiles.push({ z, x, y, id, data: tileBytes(id) });
      }
    }
  }
  return tiles.sort((a, b) => a.id - b.id);
}

function writeArchive(tiles) {
  const directory = [];
  varint(directory, tiles.length);
  let lastId = 0;
  for (const tile of tiles) {
    varint(directory, tile.id - lastId);
    lastId = tile.id;
  }
  for (const _ of tiles) varint(directory, 1);
  for (const tile of tiles) varint(directory, tile.data.length);
  // Contiguous tiles: the first offset is written, each later one as 0 (follows the previous).
  for (let i = 0; i < tiles.length; i++) varint(directory, i === 0 ? 1 : 0);

  const metadata = Buffer.from("{}");
  const tileData = Buffer.concat(tiles.map((tile) => tile.data));
  const header = Buffer.alloc(127);
  header.write("PMTiles", 0, "ascii");
  header.writeUInt8(3, 7);
  const rootOffset = 127;
  const metadataOffset = rootOffset + directory.length;
  const tileDataOffset = metadataOffset + metadata.length;
  const numbers = [rootOffset, directory.length, metadataOffset, metadata.length,
    tileDataOffset, 0, tileDataOffset, tileData.length,
    tiles.length, tiles.length, tiles.length];
  numbers.forEach((value, i) => header.writeBigUInt64LE(BigInt(value), 8 + 8 * i));
  header.writeUInt8(1, 96); // clustered
  header.writeUInt8(1, 97); // directories not compressed
  header.writeUInt8(1, 98); // tiles not compressed
  header.writeUInt8(1, 99); // vector tiles
  header.writeUInt8(0, 100);
  header.writeUInt8(4, 101);
  header.writeInt32LE(-1800000000, 102);
  header.writeInt32LE(-850000000, 106);
  header.writeInt32LE(1800000000, 110);
  header.writeInt32LE(850000000, 114);
  header.writeUInt8(0, 118);
  header.writeInt32LE(0, 119);
  header.writeInt32LE(0, 123);
  fs.writeFileSync(archivePath, Buffer.concat([header, Buffer.from(directory), metadata, tileData]));
}

let requests = 0;

// One peer program answers every range in turn, as the page's reader asks the scheme.
class PeerProcess {
  constructor() {
    this.child = spawn(peer, [mapsFolder], { stdio: ["pipe", "pipe", "inherit"] });
    this.buffered = Buffer.alloc(0);
    this.waiting = [];
    this.child.stdout.on("data", (chunk) => {
      this.buffered = Buffer.concat([this.buffered, chunk]);
      this.answer();
    });
  }
  // Answers come back in the order asked: each a header line, then as many bytes as it says.
  answer() {
    while (this.waiting.length > 0) {
      const lineEnd = this.buffered.indexOf(10);
      if (lineEnd < 0) return;
      const [status, contentRange, length] = this.buffered.subarray(0, lineEnd).toString().split("\t");
      const end = lineEnd + 1 + Number(length);
      if (this.buffered.length < end) return;
      const body = Buffer.from(this.buffered.subarray(lineEnd + 1, end));
      this.buffered = this.buffered.subarray(end);
      this.waiting.shift()({ status, contentRange, body });
    }
  }
  ask(encodedName, range) {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdin.write(`${encodedName}\t${range}\n`);
    });
  }
  close() {
    this.child.stdin.end();
  }
}

class SchemeSource {
  constructor(process) {
    this.process = process;
  }
  getKey() {
    return name;
  }
  async getBytes(offset, length) {
    const range = `bytes=${offset}-${offset + length - 1}`;
    const { status, contentRange, body } = await this.process.ask(encodeURIComponent(name), range);
    if (status !== "206") throw new Error(`${range} answered ${status}`);
    const parts = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(contentRange);
    if (!parts || Number(parts[1]) !== offset || Number(parts[2]) - offset + 1 !== body.length) {
      throw new Error(`${range} answered Content-Range ${contentRange} with ${body.length} bytes`);
    }
    requests++;
    return { data: body.buffer.slice(body.byteOffset, body.byteOffset + body.length) };
  }
}

class PlainFileSource {
  getKey() {
    return archivePath;
  }
  async getBytes(offset, length) {
    const fd = fs.openSync(archivePath, "r");
    const bytes = Buffer.alloc(length);
    const got = fs.readSync(fd, bytes, 0, length, offset);
    fs.closeSync(fd);
    const data = bytes.subarray(0, got);
    return { data: data.buffer.slice(data.byteOffset, data.byteOffset + data.length) };
  }
}

const digest = (bytes) => crypto.createHash("sha256").update(Buffer.from(bytes)).digest("hex");

const tiles = madeUpTiles();
writeArchive(tiles);
const asked = tiles.map(({ z, x, y, data }) => ({ z, x, y, data }));
asked.push({ z: 4, x: 1, y: 0 }, { z: 5, x: 31, y: 30 }, { z: 6, x: 0, y: 0 });

const lines = [];
for (const { z, x, y, data } of asked) lines.push(`written ${z}/${x}/${y} ${data ? digest(data) : "none"}`);
const peerProcess = new PeerProcess();
for (const [way, source] of [
  ["scheme", new SchemeSource(peerProcess)],
  ["file", new PlainFileSource()],
]) {
  const archive = new PMTiles(source);
  for (const { z, x, y } of asked) {
    const tile = await archive.getZxy(z, x, y);
    lines.push(`${way} ${z}/${x}/${y} ${tile ? digest(tile.data) : "none"}`);
  }
}
peerProcess.close();
lines.push(`requests ${requests}`);
console.log(lines.join("\n"));
