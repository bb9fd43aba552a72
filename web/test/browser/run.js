// Runs the browser tests, or reports them skipped (exit 77) on a machine
// without playwright-core or Chromium; scripts/setup installs both.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.VT_CHROMIUM || "/usr/bin/chromium";
try {
  await import("playwright-core");
} catch {
  console.log("skipped: playwright-core is not installed (run scripts/setup)");
  process.exit(77);
}
if (!existsSync(chromium)) {
  console.log(`skipped: no Chromium at ${chromium}`);
  process.exit(77);
}
if (!process.env.VT_PROGRAM || !existsSync(process.env.VT_PROGRAM)) {
  console.log("VT_PROGRAM must name the built vantorell");
  process.exit(1);
}
const files = readdirSync(here).filter((f) => f.endsWith(".test.js")).sort().map((f) => join(here, f));
const r = spawnSync(process.execPath, ["--test", "--test-concurrency=1", ...files], { stdio: "inherit" });
process.exit(r.status ?? 1);
