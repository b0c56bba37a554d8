// Reading the values decode.js prints: the text of a symbol id by the document symbol
// table, a field of a struct, and every field of one id anywhere inside a value. Shared by
// the KFX checker's rules.
"use strict";

const FIRST_LOCAL = 852;

function symbolTexts(decoded) {
  const table = decoded.symbolTable && decoded.symbolTable.struct ? decoded.symbolTable.struct : [];
  const symbols = table.find(([name]) => name === "symbols");
  const local = symbols && symbols[1].list ? symbols[1].list.map((s) => s.string) : [];
  return (id) => (id >= FIRST_LOCAL ? local[id - FIRST_LOCAL] : "$" + id);
}

function get(value, id) {
  const f = value && value.struct ? value.struct.find(([name]) => name === "$" + id) : undefined;
  return f ? f[1] : undefined;
}

function collect(value, id, out) {
  if (!value || typeof value !== "object") return;
  if (value.struct) {
    for (const [name, field] of value.struct) {
      if (name === "$" + id) out.push(field);
      collect(field, id, out);
    }
  } else if (value.list) {
    for (const item of value.list) collect(item, id, out);
  }
}

module.exports = { FIRST_LOCAL, symbolTexts, get, collect };
