// The position and link rules of a KFX container, over what decode.js prints: every
// link_to ($179) names an anchor ($266) that holds a position ($183) or, for an external
// link "aEXT...", a uri ($186); the position-id map ($265) never goes back and ends with
// {total, 0}; the location map ($550) holds one location per 40 positions; the position
// map ($264) lists exactly the EIDs of the storylines and sections. Exported for the KFX
// checker.
"use strict";

const { symbolTexts, get, collect } = require("./decoded_values.js");

// The EIDs ($155) of storyline entries, nested ones included.
function entryEIDs(list, out) {
  for (const entry of (list && list.list) || []) {
    const eid = get(entry, 155);
    if (eid && eid.int !== undefined) out.add(eid.int);
    entryEIDs(get(entry, 146), out);
  }
}

function positionProblems(decoded) {
  const text = symbolTexts(decoded);
  const problems = [];
  const anchors = new Map();
  const links = [];
  const eids = new Set();
  for (const e of decoded.entities) {
    if (e.type === 266) anchors.set(text(e.id), e.payload);
    if (e.type === 259) {
      collect(e.payload, 179, links);
      entryEIDs(get(e.payload, 146), eids);
    }
    if (e.type === 260) {
      for (const t of (get(e.payload, 141) || {}).list || []) {
        const eid = get(t, 155);
        if (eid && eid.int !== undefined) eids.add(eid.int);
      }
    }
  }
  for (const link of links) {
    const name = link.string !== undefined ? link.string : link.symbol;
    const anchor = anchors.get(name);
    if (!anchor) problems.push("link_to " + name + " names no anchor");
    else if (name.startsWith("aEXT") ? !get(anchor, 186) : !get(anchor, 183))
      problems.push("anchor " + name + " has no " + (name.startsWith("aEXT") ? "uri" : "position"));
  }

  const one = (type) => decoded.entities.find((e) => e.type === type);
  const pidMap = one(265), locationMap = one(550), positionMap = one(264);
  if (!pidMap || !locationMap || !positionMap) return problems.concat(["no $264, $265 or $550"]);
  const rows = pidMap.payload.list || [];
  let last = -1;
  for (const row of rows) {
    const pid = Number(get(row, 184).int);
    if (pid < last) problems.push("$265 goes back from pid " + last + " to " + pid);
    last = pid;
  }
  const closing = rows[rows.length - 1];
  if (!closing || get(closing, 185).int !== "0") problems.push("$265 does not end with {total, 0}");
  const total = closing ? Number(get(closing, 184).int) : 0;
  const locations = (get(locationMap.payload.list[0], 182) || { list: [] }).list.length;
  const expected = Math.ceil(total / 40);
  if (locations !== expected && !(expected === 0 && locations <= 1))
    problems.push("$550 holds " + locations + " locations for " + total + " positions");

  const listed = new Set();
  for (const section of positionMap.payload.list || [])
    for (const eid of (get(section, 181) || { list: [] }).list) listed.add(eid.int);
  const missing = [...eids].filter((e) => !listed.has(e)), extra = [...listed].filter((e) => !eids.has(e));
  if (missing.length > 0 || extra.length > 0)
    problems.push("$264 misses EIDs " + JSON.stringify(missing) + " and lists unknown ones " + JSON.stringify(extra));
  return problems;
}

module.exports = { positionProblems };
