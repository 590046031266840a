"""Maps the journeys make at test time: a routable Garmin map made by mkgmap from generated
OpenStreetMap data, and a PMTiles archive of vector tiles in the basemap schema the page's road
style reads, both over the same grid of roads near (-29.13, 19.39); and the outside readers that
check the archive.
"""

import gzip
import json
import math
import os
import struct
import subprocess

# A grid of roads with two named places, near (-29.13, 19.39).
SOUTH, WEST, STEP, SIZE = -29.15, 19.37, 0.01, 5
TOWN, VILLAGE = 'Pofadder', 'Aggeneys'
PLACES = ((900, TOWN, 'town', (2, 2)), (901, VILLAGE, 'village', (4, 0)))
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..')


def junction(row, column):
    return SOUTH + row * STEP, WEST + column * STEP * 1.5


def place_position(row, column):
    lat, lon = junction(row, column)
    return lat + 0.002, lon + 0.002


def make_garmin_map(folder):
    """Writes the OpenStreetMap data and has mkgmap make a routable IMG of it."""
    os.makedirs(folder, exist_ok=True)
    nodes, ways = [], []
    for row in range(SIZE):
        for column in range(SIZE):
            lat, lon = junction(row, column)
            nodes.append(f'<node id="{1 + row * SIZE + column}" lat="{lat:.6f}" '
                         f'lon="{lon:.6f}" version="1"/>')
    way_id = 1000
    for row in range(SIZE):
        way_id += 1
        refs = ''.join(f'<nd ref="{1 + row * SIZE + c}"/>' for c in range(SIZE))
        ways.append(f'<way id="{way_id}" version="1">{refs}<tag k="highway" v="primary"/>'
                    f'<tag k="name" v="Row {row}"/></way>')
    for column in range(SIZE):
        way_id += 1
        refs = ''.join(f'<nd ref="{1 + r * SIZE + column}"/>' for r in range(SIZE))
        ways.append(f'<way id="{way_id}" version="1">{refs}<tag k="highway" v="secondary"/>'
                    f'<tag k="name" v="Column {column}"/></way>')
    for node_id, name, kind, (row, column) in PLACES:
        lat, lon = place_position(row, column)
        nodes.append(f'<node id="{node_id}" lat="{lat:.6f}" lon="{lon:.6f}" '
                     f'version="1"><tag k="place" v="{kind}"/><tag k="name" v="{name}"/></node>')
    osm = os.path.join(folder, 'grid.osm')
    with open(osm, 'w') as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<osm version="0.6">\n')
        out.write('\n'.join(nodes + ways))
        out.write('\n</osm>\n')
    subprocess.run(['mkgmap', '--route', '--mapname=63240001', '--description=Karoo grid',
                    '--code-page=1252', '--lower-case', f'--output-dir={folder}', osm],
                   check=True, capture_output=True, timeout=300)
    return os.path.join(folder, '63240001.img')


# ---- Mapbox Vector Tiles ----

EXTENT = 4096


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7f) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def field(number, payload):
    """A length-delimited protobuf field."""
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def number_field(number, value):
    return varint(number << 3) + varint(value)


def zigzag(value):
    return (value << 1) ^ (value >> 31)


def tile_point(lon, lat, z, x, y):
    """A position in the grid of tile z/x/y (it may lie beyond the tile's edges)."""
    scale = 2 ** z
    world_x = (lon + 180) / 360 * scale
    phi = math.radians(lat)
    world_y = (1 - math.log(math.tan(phi) + 1 / math.cos(phi)) / math.pi) / 2 * scale
    return round((world_x - x) * EXTENT), round((world_y - y) * EXTENT)


BUFFER = 256


def clipped(kind, points):
    """The feature cut to its tile and a buffer round it, as tiles are made; every line and box
    of the grid runs along a parallel or a meridian, so holding each point within the buffered
    tile cuts it. None when nothing of it is left."""
    low, high = -BUFFER, EXTENT + BUFFER
    if kind == 1:
        return points if all(low <= v <= high for v in points[0]) else None
    xs, ys = {x for x, _ in points}, {y for _, y in points}
    if max(xs) < low or min(xs) > high or max(ys) < low or min(ys) > high:
        return None
    held = []
    for x, y in points:
        point = (min(max(x, low), high), min(max(y, low), high))
        if not held or held[-1] != point:
            held.append(point)
    return held if len(held) >= (3 if kind == 3 else 2) else None


def geometry(kind, points):
    """Commands of a point, a line or a polygon's one ring (given without its closing point)."""
    out, cursor = [], (0, 0)

    def step(point):
        nonlocal cursor
        delta = (point[0] - cursor[0], point[1] - cursor[1])
        cursor = point
        return [zigzag(delta[0]), zigzag(delta[1])]

    out += [1 | 1 << 3] + step(points[0])
    if kind != 1:
        out += [2 | (len(points) - 1) << 3]
        for point in points[1:]:
            out += step(point)
    if kind == 3:
        out.append(7 | 1 << 3)
    return out


def encode_value(value):
    if isinstance(value, str):
        return field(1, value.encode())
    return number_field(5, value)


def encode_layer(name, features):
    """features: (geometry type, points in the tile's grid, properties)."""
    keys, values, encoded = [], [], b''
    for kind, whole, properties in features:
        points = clipped(kind, whole)
        if points is None:
            continue
        tags = []
        for key, value in properties.items():
            if key not in keys:
                keys.append(key)
            if value not in values:
                values.append(value)
            tags += [keys.index(key), values.index(value)]
        packed = lambda numbers: b''.join(varint(n) for n in numbers)  # noqa: E731
        encoded += field(2, field(2, packed(tags)) + number_field(3, kind)
                         + field(4, packed(geometry(kind, points))))
    body = field(1, name.encode()) + encoded
    body += b''.join(field(3, key.encode()) for key in keys)
    body += b''.join(field(4, encode_value(value)) for value in values)
    body += number_field(5, EXTENT) + number_field(15, 2)
    return field(3, body)


# ---- The basemap archive ----

def ring(west, south, east, north, z, x, y):
    """A box as a polygon ring wound as vector tiles want their outer rings (clockwise on the
    screen)."""
    return [tile_point(lon, lat, z, x, y)
            for lon, lat in ((west, north), (east, north), (east, south), (west, south))]


def basemap_tile(z, x, y, bounds):
    """One tile of the archive: land over the archive's bounds, a lake, the grid's roads as a
    highway, main roads and minor roads with their names, and the two places."""
    west, south, east, north = bounds
    point = lambda lat, lon: tile_point(lon, lat, z, x, y)  # noqa: E731
    lake = junction(1, 3), junction(2, 4)
    roads = []
    for row in range(SIZE):
        kind, detail = ('highway', 'trunk') if row == 2 else ('major_road', 'primary')
        properties = {'kind': kind, 'kind_detail': detail, 'name': f'Row {row}', 'min_zoom': 7}
        if row == 2:
            properties.update({'ref': 'N14', 'shield_text': 'N14', 'network': 'ZA:national'})
        roads.append((2, [point(*junction(row, c)) for c in range(SIZE)], properties))
    for column in range(SIZE):
        roads.append((2, [point(*junction(r, column)) for r in range(SIZE)],
                      {'kind': 'minor_road', 'kind_detail': 'residential',
                       'name': f'Column {column}', 'min_zoom': 11}))
    places = [(1, [point(*place_position(row, column))],
               {'kind': 'locality', 'kind_detail': kind, 'name': name, 'min_zoom': 7 + number,
                'population_rank': 9 - number})
              for number, (_, name, kind, (row, column)) in enumerate(PLACES)]
    return gzip.compress(
        encode_layer('earth', [(3, ring(west, south, east, north, z, x, y), {'kind': 'earth'})])
        + encode_layer('water', [
            (3, ring(lake[0][1], lake[0][0], lake[1][1], lake[1][0], z, x, y), {'kind': 'lake'}),
            # As basemap tiles name a lake: once, at a point of its own.
            (1, [point((lake[0][0] + lake[1][0]) / 2, (lake[0][1] + lake[1][1]) / 2)],
             {'kind': 'lake', 'name': 'Koa pan'})])
        + encode_layer('roads', roads)
        + encode_layer('places', places), mtime=0)


def tile_id(z, x, y):
    """The tile's place on the archive's Hilbert curve."""
    tile = ((1 << z) * (1 << z) - 1) // 3
    level = z - 1
    a = 1 << level if z else 0
    while a > 0:
        rx, ry = x & a, y & a
        tile += ((3 * rx) ^ ry) * (1 << level)
        if ry == 0:
            x, y = (a - 1 - y, a - 1 - x) if rx else (y, x)
        a >>= 1
        level -= 1
    return tile


def column_of(lon, z):
    return math.floor((lon + 180) / 360 * 2 ** z)


def row_of(lat, z):
    phi = math.radians(lat)
    return math.floor((1 - math.log(math.tan(phi) + 1 / math.cos(phi)) / math.pi) / 2 * 2 ** z)


MAX_ZOOM = 14


def archive_bounds():
    south, west = junction(-1, -1)
    north, east = junction(SIZE, SIZE)
    return west, south, east, north


def make_basemap_archive(path):
    """Writes a PMTiles (version 3) archive of gzipped vector tiles over the grid, zooms 0 to
    14, and gives its bounds."""
    bounds = archive_bounds()
    west, south, east, north = bounds
    tiles = []
    for z in range(MAX_ZOOM + 1):
        for x in range(column_of(west, z), column_of(east, z) + 1):
            for y in range(row_of(north, z), row_of(south, z) + 1):
                tiles.append((tile_id(z, x, y), basemap_tile(z, x, y, bounds)))
    tiles.sort()
    directory = varint(len(tiles))
    last = 0
    for tid, _ in tiles:
        directory += varint(tid - last)
        last = tid
    directory += b''.join(varint(1) for _ in tiles)
    directory += b''.join(varint(len(data)) for _, data in tiles)
    directory += b''.join(varint(1 if i == 0 else 0) for i in range(len(tiles)))
    directory = gzip.compress(directory, mtime=0)
    layers = [{'id': name, 'fields': {}} for name in ('earth', 'water', 'roads', 'places')]
    metadata = gzip.compress(json.dumps({
        'name': 'Karoo grid', 'attribution': 'test data', 'vector_layers': layers}).encode(),
        mtime=0)
    data = b''.join(tile for _, tile in tiles)
    root = 127
    numbers = [root, len(directory), root + len(directory), len(metadata), 0, 0,
               root + len(directory) + len(metadata), len(data), len(tiles), len(tiles),
               len(tiles)]
    e7 = lambda degrees: round(degrees * 1e7)  # noqa: E731
    header = (b'PMTiles' + bytes([3]) + struct.pack('<11Q', *numbers)
              + bytes([1, 2, 2, 1, 0, MAX_ZOOM])
              + struct.pack('<4i', e7(west), e7(south), e7(east), e7(north))
              + bytes([12]) + struct.pack('<2i', e7((west + east) / 2), e7((south + north) / 2)))
    assert len(header) == 127
    with open(path, 'wb') as out:
        out.write(header + directory + metadata + data)
    return bounds


def read_archive(path, tiles):
    """The archive as the pmtiles library and @mapbox/vector-tile read it: its header and, for
    each z/x/y asked, the layers with their features' properties (None where there is no tile)."""
    checker = os.path.join(SOURCE, 'tools', 'vector-tile-check', 'archive-check.js')
    asked = [f'{z}/{x}/{y}' for z, x, y in tiles]
    done = subprocess.run(['node', checker, path, *asked], capture_output=True, text=True,
                          timeout=60)
    if done.returncode != 0:
        return {'error': done.stderr}
    return json.loads(done.stdout)
