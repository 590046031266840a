// Reads a PMTiles archive with the pmtiles library straight from the file and decodes the tiles
// asked for with @mapbox/vector-tile; prints, as JSON, the header and for each z/x/y the layers
// with their features' geometry types and properties (null where the archive has no tile), and
// each tile's bytes as the library hands them out, in hex.
// Usage: node archive-check.js ARCHIVE.pmtiles Z/X/Y...
import { openSync, readSync } from "node:fs";
import { PMTiles } from "pmtiles";
import { PbfReader } from "pbf";
import { VectorTile } from "@mapbox/vector-tile";

const [path, ...asked] = process.argv.slice(2);
const fd = openSync(path, "r");
const source = {
  getKey: () => path,
  async getBytes(offset, length) {
    const bytes = Buffer.alloc(length);
    const got = readSync(fd, bytes, 0, length, offset);
    return { data: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + got) };
  },
};
const archive = new PMTiles(source);
const header = await archive.getHeader();
const out = { header, metadata: await archive.getMetadata(), tiles: {}, bytes: {} };
for (const zxy of asked) {
  const [z, x, y] = zxy.split("/").map(Number);
  const tile = await archive.getZxy(z, x, y);
  if (!tile) {
    out.tiles[zxy] = null;
    out.bytes[zxy] = null;
    continue;
  }
  out.bytes[zxy] = Buffer.from(tile.data).toString("hex");
  const layers = {};
  for (const [name, layer] of Object.entries(new VectorTile(new PbfReader(new Uint8Array(tile.data))).layers)) {
    layers[name] = [];
    for (let i = 0; i < layer.length; i++) {
      const feature = layer.feature(i);
      layers[name].push({ type: feature.type, properties: feature.properties,
                          geojson: feature.toGeoJSON(x, y, z).geometry });
    }
  }
  out.tiles[zxy] = layers;
}
process.stdout.write(JSON.stringify(out));
