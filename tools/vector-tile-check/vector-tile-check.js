// Decodes a Mapbox Vector Tile with @mapbox/vector-tile and pbf and prints, as JSON, each layer's
// version, extent, keys and features: type, properties, raw geometry (tile grid) and GeoJSON.
// Usage: node vector-tile-check.js TILE.mvt Z X Y
import { readFileSync } from "node:fs";
import { PbfReader } from "pbf";
import { VectorTile } from "@mapbox/vector-tile";

const [path, z, x, y] = process.argv.slice(2);
const tile = new VectorTile(new PbfReader(readFileSync(path)));
const out = {};
for (const [name, layer] of Object.entries(tile.layers)) {
  const features = [];
  for (let i = 0; i < layer.length; i++) {
    const feature = layer.feature(i);
    features.push({
      type: feature.type,
      properties: feature.properties,
      rings: feature.loadGeometry().map((ring) => ring.map((p) => [p.x, p.y])),
      geojson: feature.toGeoJSON(Number(x), Number(y), Number(z)).geometry,
    });
  }
  out[name] = { version: layer.version, extent: layer.extent, keys: layer._keys, features };
}
process.stdout.write(JSON.stringify(out));
