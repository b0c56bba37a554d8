#!/usr/bin/env node
// Decodes a KFX container ("CONT") with ion-js, independently of zevo, and prints what
// it holds as JSON: the header, the directory rows, the document symbol table (as a
// plain value), format capabilities, container information, the kfxgen metadata and
// every entity record's information and payload. Binary documents other than the
// symbol table are read after it, with a catalog holding YJ_symbols version 10 (whose
// symbol texts are "$10".."$851"), so every symbol id must resolve. Any malformed part
// makes the script fail with a message on standard error.
//
//   node decode.js book.kfx > book.json
//
// Values are written with their Ion type: {"int": "12"}, {"decimal": {"coefficient":
// "-15", "exponent": -1, "negative": true}}, {"float": 0.5}, {"string": "a"}, {"symbol":
// "c0"}, {"bool": true}, {"blob": "<hex>"}, {"null": "null"}, {"list": [...]},
// {"struct": [["field", value], ...]}; annotations as "annotations": [...].
"use strict";

const fs = require("fs");
const ion = require("ion-js");

const BVM = [0xe0, 0x01, 0x00, 0xea];
const RAW_TYPES = new Set([417, 418]);

function fail(message) {
  throw new Error(message);
}

function yjCatalog() {
  const texts = [];
  for (let id = 10; id <= 851; id++) texts.push("$" + id);
  const catalog = new ion.Catalog();
  catalog.add(new ion.SharedSymbolTable("YJ_symbols", 10, texts));
  return catalog;
}

function hex(bytes) {
  return Buffer.from(bytes).toString("hex");
}

function readValue(reader, type) {
  const out = {};
  const annotations = reader.annotations();
  if (annotations.length > 0) out.annotations = annotations;
  if (reader.isNull()) {
    out.null = type.name;
    return out;
  }
  switch (type.name) {
    case "bool":
      out.bool = reader.booleanValue();
      break;
    case "int":
      out.int = reader.bigIntValue().toString();
      break;
    case "float":
      out.float = reader.numberValue();
      break;
    case "decimal": {
      const d = reader.decimalValue();
      out.decimal = {
        coefficient: d.getCoefficient().toString(),
        exponent: d.getExponent(),
        negative: d.isNegative(),
      };
      break;
    }
    case "string":
      out.string = reader.stringValue();
      break;
    case "symbol":
      out.symbol = reader.stringValue();
      break;
    case "blob":
    case "clob":
      out[type.name] = hex(reader.uInt8ArrayValue());
      break;
    case "list":
    case "sexp": {
      const items = [];
      reader.stepIn();
      for (let t; (t = reader.next()) !== null; ) items.push(readValue(reader, t));
      reader.stepOut();
      out[type.name] = items;
      break;
    }
    case "struct": {
      const fields = [];
      reader.stepIn();
      for (let t; (t = reader.next()) !== null; ) fields.push([reader.fieldName(), readValue(reader, t)]);
      reader.stepOut();
      out.struct = fields;
      break;
    }
    default:
      fail("unexpected Ion type " + type.name);
  }
  return out;
}

// Every top-level value of an Ion document.
function readAll(buf, catalog) {
  const reader = ion.makeReader(buf, catalog);
  const values = [];
  for (let t; (t = reader.next()) !== null; ) values.push(readValue(reader, t));
  return values;
}

function startsWithBVM(bytes) {
  return bytes.length >= 4 && BVM.every((b, i) => bytes[i] === b);
}

// One binary document of the container read after the document symbol table: exactly
// one top-level value.
function readDocument(what, symtab, bytes, catalog) {
  if (!startsWithBVM(bytes)) fail(what + ": no Ion version marker");
  const buf = Buffer.concat([symtab, bytes.subarray(4)]);
  let values;
  try {
    values = readAll(buf, catalog);
  } catch (e) {
    fail(what + ": " + e.message);
  }
  if (values.length !== 1) fail(what + ": " + values.length + " top-level values");
  return values[0];
}

// The symbol table document as a plain value: its bytes, marker removed, inside a list,
// where the annotated struct is data rather than a table.
function readSymbolTableAsValue(symtab) {
  if (!startsWithBVM(symtab)) fail("document symbol table: no Ion version marker");
  const body = symtab.subarray(4);
  let header;
  if (body.length < 14) {
    header = Buffer.from([0xb0 | body.length]);
  } else {
    const groups = [];
    let n = body.length;
    do {
      groups.unshift(n & 0x7f);
      n = Math.floor(n / 128);
    } while (n > 0);
    groups[groups.length - 1] |= 0x80;
    header = Buffer.from([0xbe, ...groups]);
  }
  const values = readAll(Buffer.concat([Buffer.from(BVM), header, body]));
  if (values.length !== 1 || values[0].list.length !== 1) fail("document symbol table: not one value");
  return values[0].list[0];
}

function decode(file) {
  return decodeBuffer(fs.readFileSync(file));
}

function decodeBuffer(buf) {
  if (buf.length < 18) fail("shorter than the 18-byte header");
  if (buf.toString("latin1", 0, 4) !== "CONT") fail("no CONT signature");
  const header = {
    version: buf.readUInt16LE(4),
    headerLength: buf.readUInt32LE(6),
    infoOffset: buf.readUInt32LE(10),
    infoLength: buf.readUInt32LE(14),
  };
  const catalog = yjCatalog();
  if (header.infoOffset + header.infoLength > header.headerLength || header.headerLength > buf.length)
    fail("container information outside the header");
  const field = (info, id) => {
    const f = info.struct.find(([name]) => name === "$" + id);
    return f ? Number(f[1].int) : undefined;
  };
  // The container information names the other documents. Its symbols are all YJ
  // symbols: a first reading through a table that only imports YJ_symbols finds them.
  const bootstrap = minimalSymbolTable();
  const info0 = readDocument("container information", bootstrap,
    buf.subarray(header.infoOffset, header.infoOffset + header.infoLength), catalog);
  const dirOffset = field(info0, 413), dirLength = field(info0, 414);
  const symOffset = field(info0, 415), symLength = field(info0, 416);
  const capOffset = field(info0, 594), capLength = field(info0, 595);
  if (dirOffset === undefined || dirLength === undefined || symOffset === undefined || symLength === undefined)
    fail("container information lacks the directory or the symbol table");
  const symtab = buf.subarray(symOffset, symOffset + symLength);
  const out = { header };
  out.symbolTable = readSymbolTableAsValue(symtab);
  out.containerInfo = readDocument("container information", symtab,
    buf.subarray(header.infoOffset, header.infoOffset + header.infoLength), catalog);
  out.formatCapabilities = capOffset === undefined ? null
    : readDocument("format capabilities", symtab, buf.subarray(capOffset, capOffset + capLength), catalog);
  const kfxgenStart = header.infoOffset + header.infoLength;
  const kfxgenText = buf.toString("utf8", kfxgenStart, header.headerLength);
  const kfxgen = readAll(kfxgenText);
  if (kfxgen.length !== 1) fail("kfxgen metadata: " + kfxgen.length + " top-level values");
  out.kfxgen = kfxgen[0];

  out.entities = [];
  if (dirLength % 24 !== 0) fail("directory length " + dirLength + " is not a multiple of 24");
  for (let at = dirOffset; at < dirOffset + dirLength; at += 24) {
    const row = {
      id: buf.readUInt32LE(at),
      type: buf.readUInt32LE(at + 4),
      offset: Number(buf.readBigUInt64LE(at + 8)),
      length: Number(buf.readBigUInt64LE(at + 16)),
    };
    const start = header.headerLength + row.offset;
    if (start + row.length > buf.length) fail("entity record past the end of the file");
    const rec = buf.subarray(start, start + row.length);
    if (rec.toString("latin1", 0, 4) !== "ENTY") fail("entity record without ENTY signature");
    row.recordVersion = rec.readUInt16LE(4);
    row.recordHeaderLength = rec.readUInt32LE(6);
    const what = "entity " + row.id + " of type " + row.type;
    row.info = readDocument(what + " information", symtab, rec.subarray(10, row.recordHeaderLength), catalog);
    const payload = rec.subarray(row.recordHeaderLength);
    if (RAW_TYPES.has(row.type)) row.raw = hex(payload);
    else row.payload = readDocument(what, symtab, payload, catalog);
    out.entities.push(row);
  }
  out.sha1 = require("crypto").createHash("sha1").update(buf.subarray(header.headerLength)).digest("hex");
  return out;
}

// A table that only imports YJ_symbols, for reading the container information before
// the document symbol table is found.
function minimalSymbolTable() {
  const writer = ion.makeBinaryWriter();
  writer.setAnnotations(["$ion_symbol_table"]);
  writer.stepIn(ion.IonTypes.STRUCT);
  writer.writeFieldName("imports");
  writer.stepIn(ion.IonTypes.LIST);
  writer.stepIn(ion.IonTypes.STRUCT);
  writer.writeFieldName("name");
  writer.writeString("YJ_symbols");
  writer.writeFieldName("version");
  writer.writeInt(10);
  writer.writeFieldName("max_id");
  writer.writeInt(842);
  writer.stepOut();
  writer.stepOut();
  writer.stepOut();
  writer.close();
  return Buffer.from(writer.getBytes());
}

module.exports = { decodeBuffer };

if (require.main === module) {
  try {
    if (process.argv.length !== 3) fail("usage: node decode.js CONTAINER");
    process.stdout.write(JSON.stringify(decode(process.argv[2]), null, 1) + "\n");
  } catch (e) {
    process.stderr.write("decode.js: " + e.message + "\n");
    process.exit(1);
  }
}
