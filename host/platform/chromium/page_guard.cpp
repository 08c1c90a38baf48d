/*
 * Builds the guard script as text: the flag is spliced in as the JavaScript constant `devtools`,
 * so one script body serves both builds, and its capturing listeners on the window run before
 * handlers on the page's elements.
 */
#include "page_guard.h"

namespace vorna::chromium {

std::string page_guard_script(bool block_developer_tools) {
  std::string script = R"JS((() => {
  const devtools = )JS";
  script += block_developer_tools ? "true" : "false";
  // Zoom keys are stopped whatever the flag says. The Alt test spares characters typed with AltGr,
  // which can report itself as Ctrl+Alt.
  script += R"JS(;
  const zoomKeys = new Set(['+', '=', '-', '_', '0']);
  const devtoolsKeys = new Set(['i', 'j', 'c']);
  const stop = (e) => {
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  addEventListener('keydown', (e) => {
    const ctrl = e.ctrlKey || e.metaKey;
    if (ctrl && !e.altKey && (zoomKeys.has(e.key) || e.code.startsWith('NumpadAdd') ||
        e.code === 'NumpadSubtract' || e.code === 'Numpad0')) return stop(e);
    if (!devtools) return;
    if (e.key === 'F12') return stop(e);
    if (ctrl && e.shiftKey && devtoolsKeys.has(e.key.toLowerCase())) return stop(e);
    if (ctrl && !e.shiftKey && e.key.toLowerCase() === 'u') return stop(e);  // page source
  }, { capture: true });
  // The browser treats wheel listeners on the window as passive unless told.
  addEventListener('wheel', (e) => { if (e.ctrlKey) e.preventDefault(); }, { capture: true, passive: false });
  if (devtools) addEventListener('contextmenu', (e) => e.preventDefault(), { capture: true });
})();)JS";
  return script;
}

}  // namespace vorna::chromium
