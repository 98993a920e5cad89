// The engine test's harness: serves a case's files, Phaser 3 and page.html
// on 127.0.0.1, has Debian's Chromium open the page headless, and writes
// what the page read back from its canvas, one raw RGBA file per frame and
// a list of them, for the test to compare.
//
//   node harness.mjs ROOT DATA PACKAGES OUT
//
// ROOT is the directory served as /case/; DATA the data file's path in it
// ('/' between names); PACKAGES the directory where scripts/install-deps
// --engine installed package-lock.json's packages (its node_modules); OUT an
// existing directory for frames.tsv ("index TAB width TAB height TAB
// filename" a line) and frame-INDEX.rgba. TRELLISAN_CHROMIUM names another
// browser than /usr/bin/chromium.
//
// Exits 0 once the page has reported, 1 on any failure or after 60 s. The
// browser and the server are stopped whatever happens.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const kTimeoutMs = 60000;
const here = path.dirname(fileURLToPath(import.meta.url));

function die(message) {
  process.stderr.write("engine harness: " + message + "\n");
  process.exit(1);
}

const [root, dataPath, packages, out] = process.argv.slice(2);
if (!out) die("usage: node harness.mjs ROOT DATA PACKAGES OUT");

// The packages must be the ones the lock file pins, or the test proves
// nothing about them.
function checkPinned() {
  const lock = JSON.parse(fs.readFileSync(path.join(here, "package-lock.json"), "utf8"));
  for (const [key, entry] of Object.entries(lock.packages)) {
    if (!key.startsWith("node_modules/")) continue;
    let installed;
    try {
      installed = JSON.parse(fs.readFileSync(path.join(packages, key, "package.json"), "utf8"));
    } catch {
      die(key + " is missing; run scripts/install-deps --engine");
    }
    if (installed.version !== entry.version) {
      die(key + " is " + installed.version + ", the lock file pins " + entry.version +
          "; run scripts/install-deps --engine");
    }
  }
}
checkPinned();

const browser = process.env.TRELLISAN_CHROMIUM || "/usr/bin/chromium";
const phaser = path.join(packages, "node_modules", "phaser", "dist", "phaser.min.js");
const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".json": "application/json",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
};
const caseRoot = path.resolve(root);

// The file a GET names, or null: only page.html, Phaser, and what lies
// inside the case's directory.
function fileFor(url) {
  let pathname;
  try {
    pathname = decodeURIComponent(new URL(url, "http://127.0.0.1").pathname);
  } catch {
    return null;  // not a URL, or a stray '%'
  }
  if (pathname === "/page.html") return path.join(here, "page.html");
  if (pathname === "/phaser.js") return phaser;
  if (!pathname.startsWith("/case/")) return null;
  const file = path.resolve(caseRoot, "." + pathname.slice("/case".length));
  return file.startsWith(caseRoot + path.sep) ? file : null;
}

function writeFrames(result) {
  let list = "";
  result.frames.forEach((frame, i) => {
    if (/[\t\n]/.test(frame.filename)) throw new Error("a frame name holds a tab or a line end");
    fs.writeFileSync(path.join(out, "frame-" + i + ".rgba"), Buffer.from(frame.rgba, "base64"));
    list += [i, frame.width, frame.height, frame.filename].join("\t") + "\n";
  });
  fs.writeFileSync(path.join(out, "frames.tsv"), list);
}

let chromium = null;
let userDataDir = null;
let finished = false;
let log = "";

const server = http.createServer((request, response) => {
  let body = "";
  request.setEncoding("utf8");
  request.on("data", (chunk) => (body += chunk));
  request.on("end", () => {
    if (request.method === "POST" && request.url === "/result") {
      response.end();
      try {
        writeFrames(JSON.parse(body));
        finish(0);
      } catch (error) {
        finish(1, "cannot keep the page's result: " + error.message);
      }
      return;
    }
    if (request.method === "POST" && request.url === "/failure") {
      response.end();
      finish(1, "the page failed: " + JSON.parse(body).message);
      return;
    }
    const file = request.method === "GET" ? fileFor(request.url) : null;
    const notFound = () => {
      response.writeHead(404);
      response.end();
    };
    if (!file) return notFound();
    fs.readFile(file, (error, bytes) => {
      if (error) return notFound();
      response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
      response.end(bytes);
    });
  });
});

// Stops the browser (its whole process group), then the server, removes the
// browser's profile and exits with the status.
function finish(status, message) {
  if (finished) return;
  finished = true;
  if (message) process.stderr.write("engine harness: " + message + "\n");
  if (status !== 0) {
    // Without a system bus Chromium complains at every start; that is noise.
    const lines = log.split("\n").filter((line) => line && !line.includes("dbus"));
    if (lines.length) process.stderr.write("chromium's last output:\n" + lines.slice(-30).join("\n") + "\n");
  }
  server.close();
  server.closeAllConnections();
  const done = () => {
    if (userDataDir) fs.rmSync(userDataDir, { recursive: true, force: true });
    process.exit(status);
  };
  if (chromium && chromium.exitCode === null && chromium.signalCode === null) {
    chromium.once("exit", done);
    try {
      process.kill(-chromium.pid, "SIGKILL");
    } catch {
      done();
    }
  } else {
    done();
  }
}

for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(signal, () => finish(1, "stopped by " + signal));
}
process.on("uncaughtException", (error) => finish(1, error.stack || String(error)));
setTimeout(() => finish(1, "no result from the page within " + kTimeoutMs / 1000 + " s"), kTimeoutMs).unref();

server.listen(0, "127.0.0.1", () => {
  const { port } = server.address();
  userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "trellisan-chromium-"));
  const flags = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--user-data-dir=" + userDataDir,
  ];
  // Chromium will not start as root with its sandbox; nobody else loses it.
  if (process.getuid?.() === 0) flags.push("--no-sandbox");
  const url = "http://127.0.0.1:" + port + "/page.html?data=" +
      encodeURIComponent("case/" + dataPath);
  chromium = spawn(browser, [...flags, url], { detached: true, stdio: ["ignore", "pipe", "pipe"] });
  const keep = (chunk) => (log = (log + chunk).slice(-16000));
  chromium.stdout.on("data", keep);
  chromium.stderr.on("data", keep);
  chromium.on("error", (error) => finish(1, "cannot start " + browser + ": " + error.message));
  chromium.on("exit", (code, signal) => {
    if (!finished) finish(1, browser + " ended before the page reported (" + (signal || code) + ")");
  });
});
