#!/usr/bin/env node
// The KFX checker: reads a kfx or azw8 file with tools no one here wrote (ion-js, and xz
// for the pages of a ProtectedData envelope) and checks the container's structure, its
// entity map, ids and digests, the style closure, the image and font resources, links,
// storylines, text chunks and their references,
// positions and locations and, when given, the book's title and language. Prints one
// problem a line and fails when there is any.
//
//   node check.js book.kfx [--title TITLE] [--language TAG] [--inner CONTAINER]
//
// --inner compares the container inside an envelope with a file (the debug run's
// "book.inner.kfx"); an empty --title or --language asks for no such entry.
"use strict";

const fs = require("fs");
const crypto = require("crypto");
const { execFileSync } = require("child_process");
const ion = require("ion-js");
const { decodeBuffer } = require("./decode.js");
const { styleClosureProblems } = require("./style_closure.js");
const { resourceProblems } = require("./resource_rules.js");
const { positionProblems } = require("./position_rules.js");
const { storylineProblems } = require("./storyline_rules.js");

const MAGIC = Buffer.from([0xea, 0x44, 0x52, 0x4d, 0x49, 0x4f, 0x4e, 0xee]);
const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const FIRST_LOCAL = 852;
const ROOT_ID = 348;
const ROOT_TYPES = new Set([258, 264, 265, 270, 389, 395, 419, 490, 538, 550, 585, 593]);

// The ProtectedData shared symbol table, version 1: ids 10 to 73.
const PROTECTED_DATA = [
  "com.amazon.drm.Envelope@1.0", "com.amazon.drm.EnvelopeMetadata@1.0", "size", "page_size", "encryption_key",
  "encryption_transformation", "encryption_voucher", "signing_key", "signing_algorithm", "signing_voucher",
  "com.amazon.drm.EncryptedPage@1.0", "cipher_text", "cipher_iv", "com.amazon.drm.Signature@1.0", "data",
  "com.amazon.drm.EnvelopeIndexTable@1.0", "length", "offset", "algorithm", "encoded", "encryption_algorithm",
  "hashing_algorithm", "expires", "format", "id", "lock_parameters", "strategy", "com.amazon.drm.Key@1.0",
  "com.amazon.drm.KeySet@1.0", "com.amazon.drm.PIDv3@1.0", "com.amazon.drm.PlainTextPage@1.0",
  "com.amazon.drm.PlainText@1.0", "com.amazon.drm.PrivateKey@1.0", "com.amazon.drm.PublicKey@1.0",
  "com.amazon.drm.SecretKey@1.0", "com.amazon.drm.Voucher@1.0", "public_key", "private_key",
  "com.amazon.drm.KeyPair@1.0", "com.amazon.drm.ProtectedData@1.0", "doctype",
  "com.amazon.drm.EnvelopeIndexTableOffset@1.0", "enddoc", "license_type", "license", "watermark", "key", "value",
  "com.amazon.drm.License@1.0", "category", "metadata", "categorized_metadata",
  "com.amazon.drm.CategorizedMetadata@1.0", "com.amazon.drm.VoucherEnvelope@1.0", "mac", "voucher",
  "com.amazon.drm.ProtectedData@2.0", "com.amazon.drm.Envelope@2.0", "com.amazon.drm.EnvelopeMetadata@2.0",
  "com.amazon.drm.EncryptedPage@2.0", "com.amazon.drm.PlainText@2.0", "compression_algorithm",
  "com.amazon.drm.Compressed@1.0", "page_index_table",
];

function fail(message) {
  throw new Error(message);
}

function readIon(bytes, catalog) {
  const reader = ion.makeReader(bytes, catalog);
  const type = reader.next();
  if (type === null) fail("envelope: empty datagram");
  return reader;
}

// One LZMA page: the classic header (properties, dictionary, size) and a stream that ends
// with the end-of-stream marker. xz 5.4 reads its input in 8 KiB pieces and wrongly reports
// corrupt data when a stated size is reached while the marker is cut between two pieces, so
// the stream is given to xz with the size marked unknown (the marker ends it) and the stated
// size is compared with what xz decoded.
function lzmaPage(page) {
  if (page.length < 13) fail("envelope: an LZMA page of " + page.length + " bytes");
  const stated = page.readBigUInt64LE(5);
  const copy = Buffer.from(page);
  copy.fill(0xff, 5, 13);
  const out = execFileSync("xz", ["--format=lzma", "-d", "-c"], { input: copy });
  if (BigInt(out.length) !== stated) fail("envelope: an LZMA page states " + stated + " bytes and holds " + out.length);
  return out;
}

// The container inside an envelope: every page blob without its filter byte decoded by
// xz as a .lzma stream (or taken as it is for plaintext pages), joined.
function unwrap(buf) {
  const catalog = new ion.Catalog();
  catalog.add(new ion.SharedSymbolTable("ProtectedData", 1, PROTECTED_DATA));
  if (buf[buf.length - 9] !== 0x28) fail("envelope: no 0x28 before the index offset");
  const x = Number(buf.readBigUInt64BE(buf.length - 8));
  const index = readIon(buf.subarray(8 + x, buf.length - 9), catalog);
  if (index.annotations()[0] !== "com.amazon.drm.EnvelopeIndexTable@1.0") fail("envelope: no index table");
  index.stepIn();
  index.next();
  index.stepIn();
  const row = [];
  for (let t; (t = index.next()) !== null; ) row.push(index.numberValue());
  if (row.length !== 4 || row[2] !== 0) fail("envelope: index row " + JSON.stringify(row));
  const [p, f, , n] = row;
  const frame = readIon(buf.subarray(8 + p, 8 + p + f), catalog);
  if (frame.annotations()[0] !== "com.amazon.drm.Envelope@2.0") fail("envelope: frame is no Envelope@2.0");
  frame.stepIn();
  frame.next();
  let lzma = false;
  frame.stepIn();
  for (let t; (t = frame.next()) !== null; ) {
    if (frame.fieldName() === "compression_algorithm") lzma = frame.stringValue() === "LZMA";
    if (frame.fieldName() === "size" && frame.numberValue() !== n) fail("envelope: size differs from the index");
  }
  frame.stepOut();
  const pieces = [];
  for (let t; (t = frame.next()) !== null; ) {
    frame.stepIn();
    frame.next();
    if (frame.fieldName() !== "data") fail("envelope: page without data");
    const blob = Buffer.from(frame.uInt8ArrayValue());
    pieces.push(lzma ? lzmaPage(blob.subarray(1)) : blob);
    frame.stepOut();
  }
  const joined = Buffer.concat(pieces);
  if (joined.length !== n) fail("envelope: pages give " + joined.length + " bytes, the index says " + n);
  return joined;
}

function hashToAlphanumeric(text, length) {
  const digest = crypto.createHash("sha256").update(Buffer.from(text, "utf8")).digest();
  let out = "";
  for (let i = 0; i < length; i++) out += ALPHABET[digest[i % 32] % 36];
  return out;
}

function field(value, id) {
  const f = value && value.struct ? value.struct.find(([name]) => name === "$" + id) : undefined;
  return f ? f[1] : undefined;
}

function check(buf, opts) {
  const problems = [];
  const d = decodeBuffer(buf);
  const text = (id) => (id >= FIRST_LOCAL ? localSymbols(d)[id - FIRST_LOCAL] : "$" + id);
  if (d.header.version !== 2) problems.push("container version " + d.header.version);
  problems.push(...headerProblems(d));
  let at = 0, lastType = -1;
  for (const e of d.entities) {
    if (e.offset !== at) problems.push("entity " + e.id + " at " + e.offset + ", expected " + at);
    at = e.offset + e.length;
    if (e.type < lastType) problems.push("entity types decrease at " + e.id);
    lastType = e.type;
    if (e.type === 270 || e.type === 593) problems.push("container-level fragment $" + e.type + " in the directory");
    if (ROOT_TYPES.has(e.type) ? e.id !== ROOT_ID : e.id < FIRST_LOCAL && e.type !== 262)
      problems.push("entity of type $" + e.type + " has id " + e.id);
    if (e.recordVersion !== 1 || e.recordHeaderLength !== 21)
      problems.push("entity " + e.id + " record version " + e.recordVersion + ", header " + e.recordHeaderLength);
  }
  if (d.entities.length === 0) problems.push("no entities");
  else if (at !== buf.length - d.header.headerLength) problems.push("entities end at " + at + " of the entity area");

  const byType = (type) => d.entities.filter((e) => e.type === type);
  const [bm] = byType(490), [map] = byType(419);
  if (!bm || !map) return problems.concat(["no $490 or no $419"]);
  const entries = new Map();
  for (const cat of field(bm.payload, 491).list) {
    for (const entry of field(cat, 258).list) {
      const key = field(entry, 492).string;
      const value = field(entry, 307);
      if (!entries.has(key)) entries.set(key, value.string !== undefined ? value.string : value.bool);
    }
  }
  const cid = "CR!" + hashToAlphanumeric(entries.get("book_id") || "", 28);
  if (field(d.containerInfo, 409).string !== cid) problems.push("container id " + field(d.containerInfo, 409).string + ", expected " + cid);
  const kfxgen = new Map();
  for (const item of d.kfxgen.list) kfxgen.set(field(item, 492) ? field(item, 492).string : item.struct[0][1].string, item.struct[1][1].string);
  if (kfxgen.get("kfxgen_acr") !== cid) problems.push("kfxgen_acr " + kfxgen.get("kfxgen_acr"));
  if (kfxgen.get("kfxgen_payload_sha1") !== d.sha1) problems.push("kfxgen_payload_sha1 differs from the entity area's");
  problems.push(...bookProblems(entries, opts));

  const list = field(map.payload, 252).list[0];
  if (field(list, 155).string !== cid) problems.push("$419 names container " + field(list, 155).string);
  const listed = field(list, 181).list.map((s) => s.symbol);
  const expected = d.entities.filter((e) => ![258, 490, 419].includes(e.type)).map((e) => (ROOT_TYPES.has(e.type) || e.type === 262 ? "$" + e.type : text(e.id)));
  const sorted = (a) => [...a].sort();
  if (JSON.stringify(sorted(listed)) !== JSON.stringify(sorted(expected)))
    problems.push("$419 lists " + JSON.stringify(listed) + ", the directory holds " + JSON.stringify(expected));
  return problems.concat(styleClosureProblems(d), resourceProblems(d, entries), positionProblems(d),
    storylineProblems(d));
}

// The documents the container information names (directory, symbol table, format
// capabilities) lie inside the header, after its fixed 18 bytes.
function headerProblems(d) {
  const problems = [];
  const int = (id) => {
    const f = d.containerInfo.struct.find(([name]) => name === "$" + id);
    return f && f[1].int !== undefined ? Number(f[1].int) : undefined;
  };
  for (const [what, offsetID, lengthID] of [["directory", 413, 414], ["symbol table", 415, 416], ["format capabilities", 594, 595]]) {
    const offset = int(offsetID), length = int(lengthID);
    if (offset === undefined && length === undefined && offsetID === 594) continue;
    if (offset === undefined || length === undefined || offset < 18 || offset + length > d.header.headerLength)
      problems.push(what + " at " + offset + " length " + length + " is outside the header of " + d.header.headerLength);
  }
  return problems;
}

// The book metadata's title and language against the book's: --title gives the title,
// --language the language tag; an empty one means the entry must be absent (a book
// without a title, an undetermined language).
function bookProblems(entries, opts) {
  const problems = [];
  for (const key of ["title", "language"]) {
    if (opts[key] === undefined) continue;
    const want = opts[key] === "" ? undefined : opts[key];
    if (entries.get(key) !== want) problems.push(key + " " + entries.get(key));
  }
  return problems;
}

function localSymbols(d) {
  const symbols = d.symbolTable.struct.find(([name]) => name === "symbols");
  return symbols ? symbols[1].list.map((s) => s.string) : [];
}

try {
  const args = process.argv.slice(2);
  if (args.length < 1) fail("usage: node check.js FILE [--title T] [--language L] [--inner FILE]");
  const opts = {};
  for (let i = 1; i + 1 < args.length; i += 2) opts[args[i].replace(/^--/, "")] = args[i + 1];
  let buf = fs.readFileSync(args[0]);
  if (buf.length >= 8 && buf.subarray(0, 8).equals(MAGIC)) {
    buf = unwrap(buf);
    if (opts.inner !== undefined && !buf.equals(fs.readFileSync(opts.inner)))
      fail("the envelope's pages differ from " + opts.inner);
  }
  const problems = check(buf, opts);
  for (const p of problems) process.stdout.write(p + "\n");
  process.exit(problems.length > 0 ? 1 : 0);
} catch (e) {
  process.stderr.write("check.js: " + e.message + "\n");
  process.exit(2);
}
