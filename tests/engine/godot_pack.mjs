// Packs the engine test's Godot project and its cases into one PCK, the
// file a Godot 4 web runtime loads as its game. The runtime cannot import,
// so every PNG goes in as the editor's import would leave it: a .ctex
// holding the PNG, behind a .import file that remaps the PNG's path to it.
// Everything else of a case, its .tres included, goes in as the run wrote
// it, under res://case/K/.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

const kPackVersion = 3;  // the directory at the end, found by its offset
const kGodotVersion = [4, 6, 0];
const kRelativeFileBase = 2;  // file offsets count from the file base
const kAlign = 16;

// The .ctex of a PNG: a "GST2" header (version 1, size, no flags, no
// mipmap limit), then one image stored as PNG, RGBA8, no mipmaps. The
// loader's PNG unpacker takes its data only behind a "PNG " tag; without
// it the texture loads, and draws transparent.
function ctex(png) {
  if (png.length < 24 || png.toString("latin1", 12, 16) !== "IHDR") throw new Error("not a PNG");
  const width = png.readUInt32BE(16), height = png.readUInt32BE(20);
  const header = Buffer.alloc(36 + 16 + 4);
  header.write("GST2", 0, "latin1");
  header.writeUInt32LE(1, 4);
  header.writeUInt32LE(width, 8);
  header.writeUInt32LE(height, 12);
  header.writeUInt32LE(0, 16);   // flags
  header.writeInt32LE(-1, 20);   // mipmap limit
  header.writeUInt32LE(1, 36);   // data format: PNG
  header.writeUInt16LE(width, 40);
  header.writeUInt16LE(height, 42);
  header.writeUInt32LE(0, 44);   // mipmaps
  header.writeUInt32LE(5, 48);   // Image::FORMAT_RGBA8
  header.writeUInt32LE(png.length + 4, 52);
  return Buffer.concat([header, Buffer.from("PNG ", "latin1"), png]);
}

function importFile(ctexPath) {
  return "[remap]\n\nimporter=\"texture\"\ntype=\"CompressedTexture2D\"\npath=\"res://" + ctexPath +
      "\"\nmetadata={\n\"vram_texture\": false\n}\n";
}

function filesUnder(root, prefix = "") {
  const found = [];
  for (const entry of fs.readdirSync(path.join(root, prefix), { withFileTypes: true })) {
    const name = prefix ? prefix + "/" + entry.name : entry.name;
    if (entry.isDirectory()) found.push(...filesUnder(root, name));
    else if (entry.isFile()) found.push(name);
  }
  return found.sort();
}

function padded(length) {
  return Math.ceil(length / kAlign) * kAlign;
}

// The PCK of `entries` ([res:// path without "res://", bytes]): header,
// the files, each at a 16-byte boundary, then the directory.
function pack(entries) {
  const header = Buffer.alloc(padded(24 + 8 + 8 + 16 * 4));
  header.write("GDPC", 0, "latin1");
  header.writeUInt32LE(kPackVersion, 4);
  kGodotVersion.forEach((n, i) => header.writeUInt32LE(n, 8 + 4 * i));
  header.writeUInt32LE(kRelativeFileBase, 20);
  header.writeBigUInt64LE(BigInt(header.length), 24);

  const blobs = [], records = [];
  let offset = 0;
  for (const [name, bytes] of entries) {
    const nameBytes = Buffer.from(name, "utf8");
    const nameField = Buffer.alloc(Math.ceil(nameBytes.length / 4) * 4);
    nameBytes.copy(nameField);
    const record = Buffer.alloc(4 + nameField.length + 8 + 8 + 16 + 4);
    record.writeUInt32LE(nameField.length, 0);
    nameField.copy(record, 4);
    let at = 4 + nameField.length;
    record.writeBigUInt64LE(BigInt(offset), at);
    record.writeBigUInt64LE(BigInt(bytes.length), at + 8);
    crypto.createHash("md5").update(bytes).digest().copy(record, at + 16);
    record.writeUInt32LE(0, at + 32);  // not encrypted, not a removal
    records.push(record);
    const blob = Buffer.alloc(padded(bytes.length));
    bytes.copy(blob);
    blobs.push(blob);
    offset += blob.length;
  }
  const count = Buffer.alloc(4);
  count.writeUInt32LE(entries.length);
  header.writeBigUInt64LE(BigInt(header.length + offset), 32);
  return Buffer.concat([header, ...blobs, count, ...records]);
}

// The PCK of the project in projectDir (project.godot, main.tscn,
// main.gd) and the cases ({root, data}), with res://cases.json listing
// each case's data file.
export function packProject(cases, projectDir) {
  const entries = [];
  for (const name of ["project.godot", "main.tscn", "main.gd"]) {
    entries.push([name, fs.readFileSync(path.join(projectDir, name))]);
  }
  const list = [];
  cases.forEach((c, k) => {
    for (const name of filesUnder(c.root)) {
      const resPath = "case/" + k + "/" + name;
      const bytes = fs.readFileSync(path.join(c.root, name));
      if (name.toLowerCase().endsWith(".png")) {
        const ctexPath = ".godot/imported/" + crypto.createHash("md5").update(resPath).digest("hex") + ".ctex";
        entries.push([resPath + ".import", Buffer.from(importFile(ctexPath))]);
        entries.push([ctexPath, ctex(bytes)]);
      } else {
        entries.push([resPath, bytes]);
      }
    }
    list.push("res://case/" + k + "/" + c.data);
  });
  entries.push(["cases.json", Buffer.from(JSON.stringify(list))]);
  return pack(entries);
}
