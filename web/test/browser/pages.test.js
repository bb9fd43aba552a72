// One process and one Chromium for every page suite: each suite starts its
// own program and opens as many pages as it needs in that one browser.
import { after } from "node:test";
import { closeBrowser } from "./harness.js";
import "./shell.suite.js";
import "./match.suite.js";
import "./look.suite.js";
import "./hud.suite.js";
import "./settle.suite.js";
import "./standings.suite.js";
import "./dialogs.suite.js";
import "./drawer.suite.js";

after(closeBrowser);
