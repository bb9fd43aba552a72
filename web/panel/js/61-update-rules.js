// Rules of the update display: which phase counts as busy, what the strip,
// the drawer card and the dialog say, when the dialog opens by itself, and
// which addresses the page may open.

export const UPDATE_BUSY_PHASES = ["downloading", "verifying", "applying", "restarting"];
export const UPDATE_IN_GAME_PHASES = ["ChampSelect", "GameStart", "InProgress", "Reconnect", "WaitingForStats", "PreEndOfGame"];

// Where "手动下载" leads when the release names no usable address.
export const DEFAULT_MANUAL_DOWNLOAD_URL = "https://vantorell.app/download";

export function updatePhase(u) {
  return u && typeof u.phase === "string" ? u.phase : "";
}

export function isUpdateBusy(u) {
  return UPDATE_BUSY_PHASES.includes(updatePhase(u));
}

// The restart phases lock the dialog open: the page reloads by itself.
export function isUpdateRestarting(u) {
  const p = updatePhase(u);
  return p === "applying" || p === "restarting";
}

export function isUpdateOffered(u) {
  return !!(u && u.updateAvailable === true && typeof u.latestVersion === "string" && u.latestVersion !== "");
}

export function updatePercent(u) {
  const p = Number(u && u.percent);
  return Number.isFinite(p) ? Math.round(p) : 0;
}

export function formatMB(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n <= 0) return "";
  return (n / 1048576).toFixed(2) + " MB";
}

// "{downloaded MB} / {total MB}", only the downloaded size while the total is unknown.
export function downloadedText(u) {
  const done = formatMB(u && u.downloadedBytes) || "0.00 MB";
  const total = formatMB(u && u.totalBytes);
  return total ? done + " / " + total : done;
}

// Label of the top-bar button, or "" when it is hidden.
export function updateTopButtonLabel(u) {
  if (isUpdateBusy(u)) {
    return updatePhase(u) === "restarting" ? "重启中…" : "更新中 " + updatePercent(u) + "%";
  }
  return isUpdateOffered(u) ? "⬆ 更新 v" + u.latestVersion : "";
}

// The strip among the banners: null when hidden, else its texts and button
// label ("" for no button).
export function updateStrip(u) {
  if (!u || (!isUpdateOffered(u) && !isUpdateBusy(u))) return null;
  const latest = u.latestVersion || "";
  const phase = updatePhase(u);
  switch (phase) {
    case "downloading":
      return { bold: "正在下载新版本 v" + latest + "（" + updatePercent(u) + "%）", text: downloadedText(u), danger: false, button: "查看进度" };
    case "verifying":
      return { bold: "正在校验 v" + latest + " SHA-256 完整性…", text: "", danger: false, button: "查看详情" };
    case "applying":
    case "restarting":
      return { bold: "v" + latest + " 校验通过，正在原地热替换并无缝重启…", text: "页面将在 1~2 秒后自动刷新", danger: false, button: "" };
    case "deferred":
      return { bold: "发现新版本 v" + latest, text: "当前对局进行中，将在本局结束后自动更新（也可手动点此立即更新）", danger: false, button: "查看 / 立即更新" };
    default:
      if (phase === "error" && u.error) {
        return { bold: "更新至 v" + latest + " 未完成", text: u.error, danger: true, button: "重试 / 手动下载" };
      }
      return {
        bold: "发现新版本 v" + latest,
        text: "当前 v" + (u.currentVersion || "") + (u.highlights ? " · " + u.highlights : ""),
        danger: false,
        button: "一键更新",
      };
  }
}

// The current version as the page names it: the updater's, else the status's,
// else the page's own.
export function currentVersionOf(u, statusVersion, builtIn) {
  return (u && u.currentVersion) || statusVersion || builtIn;
}

// Tag of the drawer's update card: {text, tone} with tone accent, ok, danger or muted.
export function drawerUpdateTag(u) {
  if (!u) return { text: "检测中", tone: "muted" };
  const phase = updatePhase(u);
  if (phase === "checking") return { text: "检查中…", tone: "accent" };
  if (isUpdateBusy(u)) return { text: updateTopButtonLabel(u), tone: "accent" };
  if (isUpdateOffered(u)) return { text: "可更新至 v" + u.latestVersion, tone: "accent" };
  if (phase === "up_to_date") return { text: "已是最新", tone: "ok" };
  if (phase === "error") return { text: "检查失败", tone: "danger" };
  return { text: "待检测", tone: "muted" };
}

export function drawerUpdateSummary(u, current) {
  const checked = u && u.checkedAt ? " · 上次检查 " + u.checkedAt : "";
  if (isUpdateOffered(u)) {
    const size = formatMB(u.downloadSize);
    return "当前 v" + current + " → 最新 v" + u.latestVersion + (size ? " (" + size + ")" : "") + checked;
  }
  if (updatePhase(u) === "error" && u && u.error) return "当前 v" + current + " · " + u.error;
  return "当前 v" + current + checked + " · 支持 SHA-256 校验原地热更新";
}

// Whether the dialog opens by itself now; the caller remembers the version it
// opened for.
export function shouldAutoOpenUpdate(u, autoShownVersion, isDemo) {
  if (!isUpdateOffered(u) || isDemo) return false;
  if (u.skippedVersion && u.skippedVersion === u.latestVersion) return false;
  return autoShownVersion !== u.latestVersion;
}

export function isInGameForUpdate(status) {
  if (!status) return false;
  if (UPDATE_IN_GAME_PHASES.includes(status.phase)) return true;
  return !!(status.liveTelemetry && status.liveTelemetry.active);
}

// Progress box of the dialog while busy.
export function updateProgress(u) {
  const percent = updatePercent(u);
  let text;
  switch (updatePhase(u)) {
    case "downloading": {
      const total = formatMB(u.totalBytes);
      text = "正在下载更新包… " + percent + "%" + (total ? " (" + (formatMB(u.downloadedBytes) || "0.00 MB") + " / " + total + ")" : "");
      break;
    }
    case "verifying":
      text = "正在校验 SHA-256 完整性与文件签名…";
      break;
    case "applying":
      text = "校验通过，正在原地热替换程序文件…";
      break;
    default:
      text = "新版本已启动，窗口将在 1~2 秒内自动刷新…";
  }
  return { text, percent, barWidth: Math.max(4, Math.min(100, percent)) };
}

// An address from the update source is opened only as plain http(s): a
// javascript: or data: address would run inside the panel's own origin.
export function safeExternalUrl(raw) {
  if (typeof raw !== "string") return "";
  const text = raw.trim();
  if (text === "") return "";
  let parsed;
  try {
    parsed = new URL(text);
  } catch (e) {
    return "";
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return "";
  return parsed.href;
}

export function manualDownloadUrl(u) {
  return safeExternalUrl(u && u.downloadUrl) || DEFAULT_MANUAL_DOWNLOAD_URL;
}

// Toast after "检查更新": the check's answer decides.
export function updateCheckToast(answer, current) {
  if (isUpdateOffered(answer)) return "发现新版本 v" + answer.latestVersion + "，可一键更新";
  if (updatePhase(answer) === "error") return "检查更新失败：" + ((answer && answer.error) || "网络异常");
  return "当前 v" + current + " 已是最新版本";
}

