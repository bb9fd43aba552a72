// The panel's script modules are joined into one script that shares a single
// scope: a name declared twice at the top level would silently replace the
// other module's function (or break the page for a const), so none may be.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const web = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const DECL = /^(?:export\s+)?(?:async\s+)?(?:function\*?|const|let|class)\s+([A-Za-z_$][\w$]*)/;

function modules(dir) {
  return readdirSync(join(web, dir))
    .filter((f) => f.endsWith(".js"))
    .sort()
    .map((f) => join(dir, f));
}

test("no two panel modules declare the same top-level name", () => {
  const seen = new Map();
  const clashes = [];
  for (const file of [...modules("common"), ...modules("panel/js")]) {
    for (const line of readFileSync(join(web, file), "utf8").split("\n")) {
      const m = DECL.exec(line);
      if (!m) continue;
      if (seen.has(m[1])) clashes.push(`${m[1]}: ${seen.get(m[1])} and ${file}`);
      else seen.set(m[1], file);
    }
  }
  assert.deepEqual(clashes, []);
});
