// Page of the floating tab-drag preview window. The native shell drives it
// only by evaluating `window.__vhPreview(state)`; it reaches no channel.
(function () {
  "use strict";

  // Colours come from the dragged tab's theme. Anything that could end the
  // declaration or open a string is refused, and the previous colour stays.
  var COLOUR = /^[#a-zA-Z0-9(),.%\s-]{1,64}$/;
  var COLOUR_KEYS = ["accent", "surface", "text"];

  window.__vhPreview = function (s) {
    var frame = document.getElementById("frame");
    if (!frame) return;
    var mode = s == null ? undefined : s.mode;
    if (mode !== "new" && mode !== "merge") {
      frame.hidden = true;
      return;
    }
    for (var i = 0; i < COLOUR_KEYS.length; i++) {
      var key = COLOUR_KEYS[i];
      var value = s[key];
      if (typeof value === "string" && COLOUR.test(value)) {
        document.body.style.setProperty("--" + key, value);
      }
    }
    document.getElementById("title").textContent = typeof s.title === "string" ? s.title : "";
    // The shell sends the hint in the program's language; the page has no catalogue.
    document.getElementById("hint").textContent = typeof s.hint === "string" ? s.hint : "";
    frame.className = mode === "merge" ? "frame is-merge" : "frame";
    frame.hidden = false;
  };

  // The web view's own right-click menu must never open over a drag.
  window.addEventListener(
    "contextmenu",
    function (event) {
      event.preventDefault();
    },
    true,
  );
})();
