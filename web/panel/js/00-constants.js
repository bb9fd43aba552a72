// Values the program itself also knows; the build fills them in from the
// program's own sources, so the page and the engine never disagree.
export const APP_VERSION = "@VT_VERSION@";
export const DISCLAIMER_VERSION = "@VT_DISCLAIMER_VERSION@";
