#!/usr/bin/env node
// The style-closure rule of a KFX container, over what decode.js prints: every style
// fragment ($157) is named by some `style` ($157) field of the other fragments and
// carries `style_name` ($173) equal to its own name, and every style so named has a
// fragment. Exported for the KFX checker; run on its own it reads the decoder's JSON
// and prints one problem a line, failing when there is any.
//
//   node decode.js book.kfx > book.json && node style_closure.js book.json
"use strict";

const STYLE = 157;
const { symbolTexts } = require("./decoded_values.js");

// Every symbol held by a "$157" field anywhere inside a decoded value.
function collectStyleRefs(value, out) {
  if (!value || typeof value !== "object") return;
  if (value.struct) {
    for (const [name, field] of value.struct) {
      if (name === "$" + STYLE && field.symbol !== undefined) out.add(field.symbol);
      collectStyleRefs(field, out);
    }
  } else if (value.list) {
    for (const item of value.list) collectStyleRefs(item, out);
  }
}

function styleClosureProblems(decoded) {
  const text = symbolTexts(decoded);
  const problems = [];
  const referenced = new Set();
  const styles = new Map();
  for (const e of decoded.entities) {
    if (e.type !== STYLE) {
      if (e.payload) collectStyleRefs(e.payload, referenced);
      continue;
    }
    const name = text(e.id);
    styles.set(name, e);
    const fields = e.payload && e.payload.struct ? e.payload.struct : [];
    const styleName = fields.find(([field]) => field === "$173");
    if (!styleName || styleName[1].symbol !== name)
      problems.push("style fragment " + name + " has style_name " + (styleName ? JSON.stringify(styleName[1]) : "missing"));
  }
  for (const name of styles.keys())
    if (!referenced.has(name)) problems.push("style fragment " + name + " is named by no content");
  for (const name of referenced)
    if (!styles.has(name)) problems.push("style " + name + " is named by content but has no fragment");
  return problems;
}

module.exports = { styleClosureProblems };

if (require.main === module) {
  try {
    if (process.argv.length !== 3) throw new Error("usage: node style_closure.js DECODED.json");
    const decoded = JSON.parse(require("fs").readFileSync(process.argv[2], "utf8"));
    const problems = styleClosureProblems(decoded);
    for (const p of problems) process.stdout.write(p + "\n");
    process.exit(problems.length > 0 ? 1 : 0);
  } catch (e) {
    process.stderr.write("style_closure.js: " + e.message + "\n");
    process.exit(2);
  }
}
