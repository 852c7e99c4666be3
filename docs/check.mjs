// Two checks of the API's description:
//   node check.mjs validate            openapi.json is valid OpenAPI 3.1
//   node check.mjs page DOM_FILE       the rendered index.html (its DOM as
//                                      dumped by a browser) shows every
//                                      operation, with its summary, once
import { readFileSync } from "node:fs";
import SwaggerParser from "@apidevtools/swagger-parser";

const api = JSON.parse(readFileSync(new URL("openapi.json", import.meta.url), "utf8"));
const methods = ["get", "put", "post", "delete", "options", "head", "patch"];
const operations = [];
for (const [path, item] of Object.entries(api.paths)) {
  for (const method of methods) {
    if (item[method]) operations.push({ method: method.toUpperCase(), path, summary: item[method].summary });
  }
}

function unescape(html) {
  return html
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&nbsp;/g, " ")
    .replace(/&amp;/g, "&");
}

async function validate() {
  if (api.openapi !== "3.1.0") throw new Error(`openapi is ${api.openapi}, not 3.1.0`);
  await SwaggerParser.validate(structuredClone(api));
  console.log(`openapi.json: valid OpenAPI ${api.openapi}, ${operations.length} operations`);
}

function page(domFile) {
  const dom = readFileSync(domFile, "utf8");
  // Each operation's header: its method, then its path as data-path, then
  // its summary.
  const shown = new Map();
  const block =
    /opblock-summary-method">(\w+)<[\s\S]*?data-path="([^"]*)"[\s\S]*?opblock-summary-description">([^<]*)</g;
  for (const m of dom.matchAll(block)) {
    const key = `${m[1]} ${unescape(m[2])}`;
    shown.set(key, [...(shown.get(key) ?? []), unescape(m[3])]);
  }
  const faults = [];
  for (const op of operations) {
    const key = `${op.method} ${op.path}`;
    const summaries = shown.get(key) ?? [];
    if (summaries.length !== 1) faults.push(`${key}: shown ${summaries.length} times`);
    else if (summaries[0] !== op.summary) faults.push(`${key}: summary "${summaries[0]}", not "${op.summary}"`);
    shown.delete(key);
  }
  for (const key of shown.keys()) faults.push(`${key}: shown but not in openapi.json`);
  if (faults.length) throw new Error(`index.html does not show the API:\n  ${faults.join("\n  ")}`);
  console.log(`index.html: shows all ${operations.length} operations`);
}

const [what, arg] = process.argv.slice(2);
try {
  if (what === "validate") await validate();
  else if (what === "page") page(arg);
  else throw new Error("usage: node check.mjs validate | page DOM_FILE");
} catch (e) {
  console.error(String(e.message ?? e));
  process.exit(1);
}
