// The storyline rules of a KFX container, over what decode.js prints: every EID ($155)
// of the storylines ($259) and their sections' page templates ($260) is unique and at
// least 1000; section cN shows storyline l(N+1) (base 36, upper case); a text chunk
// ($145) holds at most 8192 bytes unless it holds a single text; every text reference
// ({name, $403}) names a chunk and a text inside it; every style event ($142) lies
// within its entry's text. Also the texts of the storylines in reading order, for word
// counts. Exported for the KFX checker.
"use strict";

const { symbolTexts, get } = require("./decoded_values.js");

const ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const CHUNK_LIMIT = 8192;

function base36(n) {
  let out = "";
  do {
    out = ALPHABET[n % 36] + out;
    n = Math.floor(n / 36);
  } while (n > 0);
  return out;
}

function field(value, name) {
  const f = value && value.struct ? value.struct.find(([n]) => n === name) : undefined;
  return f ? f[1] : undefined;
}

function nameOf(v) {
  if (!v) return undefined;
  return v.symbol !== undefined ? v.symbol : v.string;
}

// The book's storylines, sections, chunks and reading order.
function book(decoded) {
  const text = symbolTexts(decoded);
  const storylines = new Map(), sections = new Map(), chunks = new Map();
  let order = [];
  for (const e of decoded.entities) {
    if (e.type === 259) storylines.set(text(e.id), e.payload);
    if (e.type === 260) sections.set(text(e.id), e.payload);
    if (e.type === 145) {
      const texts = ((get(e.payload, 146) || field(e.payload, "$146")) || { list: [] }).list.map((s) => s.string);
      chunks.set(nameOf(field(e.payload, "name")) || text(e.id), texts);
    }
    if (e.type === 538) {
      const orders = (get(e.payload, 169) || { list: [] }).list;
      if (orders.length > 0) order = ((get(orders[0], 170) || { list: [] }).list || []).map(nameOf);
    }
  }
  return { storylines, sections, chunks, order };
}

// The text an entry cites, or undefined.
function citedText(entry, chunks, problems, where) {
  const ref = get(entry, 145);
  if (!ref || !ref.struct) return undefined;
  const name = nameOf(field(ref, "name"));
  const index = get(ref, 403);
  const texts = chunks.get(name);
  if (!texts || !index || Number(index.int) < 0 || Number(index.int) >= texts.length) {
    problems.push(where + " cites text " + name + "[" + (index ? index.int : "?") + "], which is not there");
    return undefined;
  }
  return texts[Number(index.int)];
}

function walkEntries(list, visit) {
  for (const entry of (list && list.list) || []) {
    if (entry.string !== undefined) {
      visit(null, entry.string);
      continue;
    }
    visit(entry, undefined);
    walkEntries(get(entry, 146), visit);
  }
}

function storylineProblems(decoded) {
  const { storylines, sections, chunks } = book(decoded);
  const problems = [];
  const seen = new Set();
  const eid = (v, where) => {
    if (!v || v.int === undefined) return;
    const n = Number(v.int);
    if (n < 1000) problems.push(where + ": EID " + n + " below 1000");
    if (seen.has(n)) problems.push(where + ": EID " + n + " given twice");
    seen.add(n);
  };
  for (const [name, section] of sections) {
    const m = /^c([0-9A-Z]+)$/.exec(name);
    const templates = (get(section, 141) || { list: [] }).list;
    for (const t of templates) {
      eid(get(t, 155), "section " + name);
      const story = nameOf(get(t, 176));
      if (!m) problems.push("section " + name + " is not named c<base 36>");
      else if (story !== "l" + base36(parseInt(m[1], 36) + 1))
        problems.push("section " + name + " shows storyline " + story);
      if (!storylines.has(story)) problems.push("section " + name + " shows a storyline that is not there: " + story);
    }
  }
  for (const [name, story] of storylines) {
    walkEntries(get(story, 146), (entry) => {
      if (!entry) return;
      const where = "storyline " + name;
      eid(get(entry, 155), where);
      const t = citedText(entry, chunks, problems, where);
      if (t === undefined) return;
      const length = [...t].length;
      for (const ev of (get(entry, 142) || { list: [] }).list) {
        const offset = Number((get(ev, 143) || { int: "0" }).int), len = Number((get(ev, 144) || { int: "0" }).int);
        if (offset < 0 || len < 0 || offset + len > length)
          problems.push(where + ": event " + offset + "+" + len + " outside a text of " + length);
      }
    });
  }
  for (const [name, texts] of chunks) {
    const bytes = texts.reduce((n, t) => n + Buffer.byteLength(t, "utf8"), 0);
    if (bytes > CHUNK_LIMIT && texts.length > 1)
      problems.push("chunk " + name + " holds " + bytes + " bytes in " + texts.length + " texts");
  }
  return problems;
}

// The texts of the book in reading order: per section of the reading order, the texts
// its storylines' entries cite or hold, depth first.
function readingTexts(decoded) {
  const { storylines, sections, chunks, order } = book(decoded);
  const out = [];
  const ignored = [];
  for (const name of order) {
    for (const t of (get(sections.get(name), 141) || { list: [] }).list) {
      const story = storylines.get(nameOf(get(t, 176)));
      if (!story) continue;
      walkEntries(get(story, 146), (entry, str) => {
        if (str !== undefined) out.push(str);
        else {
          const cited = citedText(entry, chunks, ignored, "");
          if (cited !== undefined) out.push(cited);
        }
      });
    }
  }
  return out;
}

module.exports = { storylineProblems, readingTexts };

// node storyline_rules.js CONTAINER: the texts of a bare container in reading order,
// one a line.
if (require.main === module) {
  try {
    const { decodeBuffer } = require("./decode.js");
    const decoded = decodeBuffer(require("fs").readFileSync(process.argv[2]));
    for (const t of readingTexts(decoded)) process.stdout.write(t.replace(/\n/g, " ") + "\n");
  } catch (e) {
    process.stderr.write("storyline_rules.js: " + e.message + "\n");
    process.exit(1);
  }
}
