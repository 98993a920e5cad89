// What every engine page shares: the way back to the harness, which keeps
// the first report (a result or a failure) and stops the browser, and
// pixels as base64 text.
"use strict";

let reported = false;

function report(path, body) {
  if (reported) return Promise.resolve();
  reported = true;
  return fetch(path, { method: "POST", body: JSON.stringify(body) });
}

function fail(message) {
  report("/failure", { message: String((message && message.stack) || message) });
}

window.addEventListener("error", (event) => fail(event.message));
window.addEventListener("unhandledrejection", (event) => fail(event.reason));

function base64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}
