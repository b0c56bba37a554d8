// The resource rules of a KFX container, over what decode.js prints: every
// resource_name ($175) the content names is an external resource ($164) whose location
// ($165) is a raw media fragment ($417) holding a JPEG, PNG or GIF of the declared format
// ($161, $162) and pixel size ($422, $423); every font ($262) location is a raw font
// ($418) that starts with a font signature; "yj_hdv" is announced exactly when a kept
// image is wider or taller than 1920 pixels; the cover_image of the book metadata is a
// kept resource. Exported for the KFX checker.
"use strict";

const { symbolTexts, get, collect } = require("./decoded_values.js");

// The format and pixel size that the bytes show, or undefined.
function sniff(bytes) {
  if (bytes.length >= 24 && bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])))
    return { format: "$284", mime: "image/png", width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
  if (bytes.length >= 10 && /^GIF8[79]a$/.test(bytes.subarray(0, 6).toString("latin1")))
    return { format: "$286", mime: "image/gif", width: bytes.readUInt16LE(6), height: bytes.readUInt16LE(8) };
  if (bytes.length >= 4 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) {
    for (let at = 2; at + 9 < bytes.length; ) {
      if (bytes[at] !== 0xff) return { format: "$285", mime: "image/jpg" };
      const marker = bytes[at + 1];
      if (marker === 0xff) { at++; continue; }
      if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { at += 2; continue; }
      const length = bytes.readUInt16BE(at + 2);
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
        return { format: "$285", mime: "image/jpg", height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
      at += 2 + length;
    }
    return { format: "$285", mime: "image/jpg" };
  }
  return undefined;
}

const FONT_SIGNATURES = [Buffer.from([0, 1, 0, 0]), Buffer.from("OTTO"), Buffer.from("true"), Buffer.from("typ1"),
  Buffer.from("ttcf"), Buffer.from("wOFF"), Buffer.from("wOF2")];

function isFont(bytes) {
  if (FONT_SIGNATURES.some((s) => bytes.length >= 4 && bytes.subarray(0, 4).equals(s))) return true;
  // Embedded OpenType: the magic number 0x504C at offset 34.
  return bytes.length >= 36 && bytes.readUInt16LE(34) === 0x504c;
}

function resourceProblems(decoded, bookMetadata) {
  const text = symbolTexts(decoded);
  const problems = [];
  const external = new Map(), rawMedia = new Map(), rawFonts = new Map();
  const names = [];
  let features = [];
  for (const e of decoded.entities) {
    if (e.type === 164) external.set(text(e.id), e);
    else if (e.type === 417) rawMedia.set(text(e.id), Buffer.from(e.raw || "", "hex"));
    else if (e.type === 418) rawFonts.set(text(e.id), Buffer.from(e.raw || "", "hex"));
    else if (e.type === 585) collect(e.payload, 492, (features = []));
    else if (e.payload) collect(e.payload, 175, names);
  }
  const named = new Set();
  for (const v of names) {
    if (v.symbol === undefined) { problems.push("resource_name " + JSON.stringify(v) + " is no symbol"); continue; }
    named.add(v.symbol);
    if (!external.has(v.symbol)) problems.push("resource " + v.symbol + " is named by content but has no $164");
  }
  let widest = 0;
  for (const [name, e] of external) {
    if (!named.has(name)) problems.push("resource " + name + " is named by no content");
    const own = get(e.payload, 175), location = get(e.payload, 165);
    if (!own || own.symbol !== name) problems.push("resource " + name + " has resource_name " + JSON.stringify(own));
    if (!location || location.string === undefined || !rawMedia.has(location.string)) {
      problems.push("resource " + name + " names no raw media: " + JSON.stringify(location));
      continue;
    }
    const seen = sniff(rawMedia.get(location.string));
    const format = get(e.payload, 161), mime = get(e.payload, 162);
    if (!seen) { problems.push("raw media " + location.string + " is no JPEG, PNG or GIF"); continue; }
    if (!format || format.symbol !== seen.format || !mime || mime.string !== seen.mime)
      problems.push("resource " + name + " declares " + JSON.stringify([format, mime]) + ", its bytes are " + seen.mime);
    const width = get(e.payload, 422), height = get(e.payload, 423);
    if (width && seen.width !== undefined && Number(width.int) !== seen.width)
      problems.push("resource " + name + " width " + width.int + ", its bytes " + seen.width);
    if (height && seen.height !== undefined && Number(height.int) !== seen.height)
      problems.push("resource " + name + " height " + height.int + ", its bytes " + seen.height);
    widest = Math.max(widest, width ? Number(width.int) : 0, height ? Number(height.int) : 0);
  }
  const usedLocations = new Set([...external.values()].map((e) => (get(e.payload, 165) || {}).string));
  for (const location of rawMedia.keys())
    if (!usedLocations.has(location)) problems.push("raw media " + location + " belongs to no resource");

  const fontLocations = new Set();
  for (const e of decoded.entities.filter((x) => x.type === 262)) {
    const location = get(e.payload, 165);
    if (!location || location.string === undefined || !rawFonts.has(location.string)) {
      problems.push("font names no raw font: " + JSON.stringify(location));
      continue;
    }
    fontLocations.add(location.string);
    if (!isFont(rawFonts.get(location.string))) problems.push("raw font " + location.string + " has no font signature");
  }
  for (const location of rawFonts.keys())
    if (!fontLocations.has(location)) problems.push("raw font " + location + " belongs to no font");

  const hdv = features.some((f) => f.string === "yj_hdv");
  if (hdv !== widest > 1920) problems.push("yj_hdv " + (hdv ? "announced" : "missing") + " with images up to " + widest + " pixels");
  const cover = bookMetadata.get("cover_image");
  if (cover !== undefined && !external.has(cover)) problems.push("cover_image " + cover + " is no kept resource");
  return problems;
}

module.exports = { resourceProblems };
