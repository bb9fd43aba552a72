// Start-up, once the document has loaded.
import { viewPrefs } from "./10-rules.js";
import {
  installEventHandlers,
  registerAction,
  registerEscape,
  state,
  storageGet,
  storageSet,
  switchTab,
  toggleSideDrawer,
} from "./20-shell.js";
import { connectLiveEvents, refreshData, startFallbackLoop } from "./30-sync.js";
import { applyBackdrop, applyTheme } from "./40-look.js";

registerAction("switch-tab", (el) => switchTab(Number(el.dataset.tabButton)));
registerAction("toggle-drawer", () => toggleSideDrawer());
registerAction("open-drawer", () => toggleSideDrawer(true));
registerAction("close-drawer", () => toggleSideDrawer(false));
registerEscape(60, () => state.sideDrawerOpen, () => toggleSideDrawer(false));

function boot() {
  const prefs = viewPrefs(
    {
      theme: storageGet("vantorell_theme"),
      backdrop: storageGet("vantorell_backdrop"),
      autoSettle: storageGet("vantorell_auto_settle_tab"),
    },
    window.location.search,
  );
  applyTheme(prefs.theme, prefs.storeTheme);
  applyBackdrop(prefs.backdrop, prefs.storeBackdrop);
  state.autoSwitchSettle = prefs.autoSwitchSettle;
  state.openUpdateOnStart = prefs.update;
  installEventHandlers();
  switchTab(prefs.tab);
  if (prefs.drawer) toggleSideDrawer(true);
  refreshData({ force: true, damage: true });
  connectLiveEvents();
  startFallbackLoop();
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", boot);
else boot();
