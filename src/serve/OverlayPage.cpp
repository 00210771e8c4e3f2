/*
 * Supplies the overlay page as one HTML document in a raw string literal, with its styles and
 * script included. The script reads its options from the query string once, at load. It opens a
 * WebSocket to /captions on the host that served the page. It redraws a single caption band from
 * the current line of each state or change message, and it reconnects whenever the socket closes.
 */
#include "serve/OverlayPage.h"

namespace ondine {

// The view points into a string literal with static storage, so it stays valid for the whole
// program. Query values are applied only after checks: lanes is original, translation, or anything
// else for both; size must parse to 8…400 pixels; each colour must be 3, 4, 6 or 8 hex digits
// without the hash, so "fff" becomes "#fff" and "12345" is ignored.
std::string_view overlayPage() {
    // In the script, show blanks and fades the band when the line is missing, is marked shown
    // false, or has neither original nor translation. A same-language line hides the translation
    // lane, and a translation that is not yet final is drawn as a draft. Reconnecting waits 500 ms
    // after the first close, then 1, 2 and 4 seconds, then 5 seconds from there on, and a
    // successful open resets the wait to 500 ms. Messages that are not JSON are ignored.
    return R"OVERLAY(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Ondine captions</title>
<style>
  html, body { margin: 0; padding: 0; background: transparent; overflow: hidden; height: 100%; }
  body { font-family: "Noto Sans", "DejaVu Sans", Arial, sans-serif; }
  #band {
    position: fixed; left: 4%; right: 4%; bottom: 4%;
    padding: 0.35em 0.8em; border-radius: 0.45em;
    background: rgba(0, 0, 0, 0.62);
    color: #ffffff; text-align: center;
    font-size: var(--size, 44px); line-height: 1.25;
    text-shadow: 0 1px 3px rgba(0, 0, 0, 0.8);
    transition: opacity 0.25s;
  }
  #band.empty { opacity: 0; }
  .lane { overflow-wrap: break-word; }
  #original { font-weight: 600; }
  #translation { font-size: 0.82em; color: var(--translation-color, #ffffff); opacity: 0.92; }
  #translation.draft { font-style: italic; opacity: 0.75; }
  #speaker { font-weight: 700; margin-right: 0.35em; }
  .hidden { display: none; }
</style>
</head>
<body>
<div id="band" class="empty" role="region" aria-live="polite" aria-label="Live captions">
  <div id="originalLane" class="lane"><span id="speaker"></span><span id="original"></span></div>
  <div id="translationLane" class="lane"><span id="translation"></span></div>
</div>
<script>
"use strict";
(function () {
  var options = new URLSearchParams(window.location.search);
  var band = document.getElementById("band");
  var original = document.getElementById("original");
  var translation = document.getElementById("translation");
  var speaker = document.getElementById("speaker");
  var originalLane = document.getElementById("originalLane");
  var translationLane = document.getElementById("translationLane");
  var speakerColors = { violet: "#b98cff", blue: "#6fb0ff", teal: "#4fd6c8", amber: "#ffc15a", rose: "#ff8fb1", green: "#7fdc7f" };

  // Only values that cannot carry anything but a colour or a size are taken.
  function hexColor(value) {
    if (value && /^[0-9a-fA-F]{3,8}$/.test(value) && value.length !== 5 && value.length !== 7) return "#" + value;
    return null;
  }
  var lanes = options.get("lanes") || "both";
  if (lanes === "original") translationLane.classList.add("hidden");
  if (lanes === "translation") originalLane.classList.add("hidden");
  var size = parseInt(options.get("size") || "", 10);
  if (size >= 8 && size <= 400) band.style.setProperty("--size", size + "px");
  var color = hexColor(options.get("color"));
  if (color) band.style.color = color;
  var translationColor = hexColor(options.get("translationColor"));
  if (translationColor) band.style.setProperty("--translation-color", translationColor);
  var background = hexColor(options.get("background"));
  if (background) band.style.background = background;

  function show(line) {
    var visible = line && line.shown !== false && (line.original || line.translation);
    band.classList.toggle("empty", !visible);
    if (!visible) {
      original.textContent = "";
      translation.textContent = "";
      speaker.textContent = "";
      return;
    }
    original.textContent = line.original;
    var translated = line.sameLanguage ? "" : line.translation;
    translation.textContent = translated;
    translation.classList.toggle("draft", !line.translationFinal);
    translationLane.classList.toggle("hidden", lanes === "original" || !translated);
    if (line.speaker) {
      speaker.textContent = line.speaker.name + ":";
      speaker.style.color = speakerColors[line.speaker.color] || "inherit";
    } else {
      speaker.textContent = "";
    }
  }

  var retry = 500;
  function connect() {
    var scheme = window.location.protocol === "https:" ? "wss://" : "ws://";
    var socket = new WebSocket(scheme + window.location.host + "/captions");
    socket.onopen = function () { retry = 500; };
    socket.onmessage = function (event) {
      var message;
      try { message = JSON.parse(event.data); } catch (e) { return; }
      if (message.type === "state" || message.type === "change") show(message.current);
    };
    // Ondine stopped or restarted: keep what was shown and try again, a
    // little less often each time, up to every five seconds.
    socket.onclose = function () {
      setTimeout(connect, retry);
      retry = Math.min(retry * 2, 5000);
    };
  }
  connect();
})();
</script>
</body>
</html>
)OVERLAY";
}

}  // namespace ondine
