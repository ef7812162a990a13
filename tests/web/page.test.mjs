// The page in a real browser: Chromium, headless, opens marvek.html from
// disk; for each program a drop of several files (a refused name and a
// stream that ends early among them) must give, file by file, the bytes
// and lines of one drag-and-drop run of the native program, through the
// save links and through "Save all"; and no request may leave the page.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";

import {
  closing_text, native_run, per_file_lines, profiles, program_paths, project_version, random_bytes, refusal_of,
  runs_bytes, temp_dir, text_bytes, web_dir,
} from "./support.mjs";

const require = createRequire(path.join(web_dir, "npm", "node_modules", "index.js"));
const puppeteer = require("puppeteer-core");
const { unzipSync } = require("fflate");

const page_url = pathToFileURL(path.join(web_dir, "marvek.html")).href;
const marvek = await import(pathToFileURL(path.join(web_dir, "marvek.mjs")).href);

// The browser: MARVEK_CHROMIUM, or the first of the usual names on PATH.
function find_chromium() {
  if (process.env.MARVEK_CHROMIUM) return process.env.MARVEK_CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome-stable", "google-chrome"]) {
    for (const dir of (process.env.PATH || "").split(path.delimiter)) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch (_) { /* not here */ }
    }
  }
  throw new Error("no Chromium found: install it (apt-get install chromium) or set MARVEK_CHROMIUM");
}

// The files of one drop, in order, for one program: what the page is given.
function drop_files(profile) {
  const { F } = profiles[profile];
  const runs = runs_bytes(9000, 31, profiles[profile].fill);
  const stream = native_run(profile, [["r.bin", runs]]).outputs.get("r.lz");
  const cut = native_run(profile, [["t.bin", text_bytes(6000, 32)]]).outputs.get("t.lz");
  return [
    ["notes.bin", text_bytes(20000, 33)],
    ["tiny.bin", text_bytes(F - 1, 34)],
    ["wrong.bin.lz", new Uint8Array(10)],
    ["cut.lz", cut.slice(0, cut.length >> 1)],
    ["picture.png", new Uint8Array(10)],
    ["noise.bin", random_bytes(70000, 35)],
    ["empty.bin", new Uint8Array(0)],
    ["runs.lz", stream],
    // A stream of the other program: its header has the other's shape.
    ["other.lz", native_run(profile === "2k" ? "4k" : "2k", [["o.bin", text_bytes(3000, 36)]]).outputs.get("o.lz")],
    // The program compresses pair.bin over the pair.lz dropped, then
    // restores that new pair.lz.
    ["pair.bin", text_bytes(7000, 38)],
    ["pair.lz", random_bytes(500, 39)],
  ];
}

const without_marker = "Only names ending in .bin (to compress) or .lz (to restore) are converted.";
// What the status line says once the drop is done.
const done_line = {
  "2k": "Done: 7 files converted, 2 ended early, 2 not converted. Save the results below.",
  "4k": "Done: 7 files converted, 2 do not match their headers, 2 not converted. Save the results below.",
};

const refused = (name) => name === "wrong.bin.lz" || name === "picture.png";
const output_name_of = (name) => name.endsWith(".bin") ? name.slice(0, -4) + ".lz" : name.slice(0, -3) + ".bin";

let browser;
let user_data_dir;

before(async () => {
  user_data_dir = temp_dir("chromium");
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", `--user-data-dir=${user_data_dir}`];
  // Chromium's sandbox cannot start as root; users run it with the sandbox.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  browser = await puppeteer.launch({ executablePath: find_chromium(), args, headless: true });
});

after(async () => {
  await browser?.close();
  fs.rmSync(user_data_dir, { recursive: true, force: true });
});

// A page of its own whose downloads land in `download_dir`, and the list
// of every request it makes.
async function open_page(download_dir) {
  const page = await browser.newPage();
  const requests = [];
  page.on("request", (request) => requests.push(request.url()));
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: download_dir, eventsEnabled: true });
  const downloads = new Map();
  cdp.on("Browser.downloadWillBegin", (event) => downloads.set(event.guid, { name: event.suggestedFilename }));
  cdp.on("Browser.downloadProgress", (event) => {
    const download = downloads.get(event.guid);
    if (download && event.state !== "inProgress") download.resolve?.(event.state);
    if (download) download.state = event.state;
  });
  await page.goto(page_url);
  await page.waitForFunction(() => /Ready/.test(document.getElementById("status").textContent));
  return { page, requests, errors, downloads };
}

// Clicks `selector` and waits until the download it starts is complete;
// returns its bytes and name.
async function download(opened, download_dir, handle) {
  const known = new Set(opened.downloads.keys());
  await handle.click();
  let entry;
  for (let i = 0; i < 400 && !entry; ++i) {
    for (const [guid, value] of opened.downloads) if (!known.has(guid)) entry = value;
    if (!entry) await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.ok(entry, "the click started no download");
  if (entry.state !== "completed") {
    const state = await new Promise((resolve) => { entry.resolve = resolve; });
    assert.equal(state, "completed");
  }
  return { name: entry.name, bytes: new Uint8Array(fs.readFileSync(path.join(download_dir, entry.name))) };
}

const same_bytes = (actual, expected, what) => {
  assert.ok(expected, `${what}: the program wrote nothing`);
  assert.equal(actual.length, expected.length, `${what}: length`);
  assert.ok(Buffer.from(actual).equals(Buffer.from(expected)), `${what}: bytes differ`);
};

for (const profile of ["2k", "4k"]) {
  describe(`the page with marvek${profile}`, () => {
    test("a drop gives the bytes and lines of one run of the program", async () => {
      const files = drop_files(profile);
      const input_dir = temp_dir("input");
      const download_dir = temp_dir("downloads");
      const opened = await open_page(download_dir);
      const { page } = opened;
      try {
        for (const [name, bytes] of files) fs.writeFileSync(path.join(input_dir, name), bytes);
        const native = native_run(profile, files.filter(([name]) => !refused(name)));
        const native_lines = per_file_lines(native.stdout);

        await page.select('select[name="profile"]', profile);
        const input = await page.$('input[type="file"]');
        await input.uploadFile(...files.map(([name]) => path.join(input_dir, name)));
        await page.waitForFunction(() => document.querySelectorAll("section.drop").length === 1 &&
                                         document.body.dataset.busy === "false", { timeout: 60000 });

        const rows = await page.$$("section.drop li.file");
        assert.equal(rows.length, files.length);
        let converted = 0;
        for (let index = 0; index < files.length; ++index) {
          const [name] = files[index];
          const row = rows[index];
          if (refused(name)) {
            assert.equal(await row.evaluate((li) => li.dataset.state), "refused", name);
            assert.equal(await row.$("a[download]"), null, `${name}: no result`);
            if (name === "picture.png") {
              // No console usage text on a page: one plain sentence.
              assert.equal(await row.$("pre"), null, `${name}: no console text`);
              assert.equal(await row.$eval("p.why", (p) => p.textContent), without_marker);
              continue;
            }
            const refusal = refusal_of(native_run(profile, [[name, files[index][1]]]).stdout);
            assert.equal(await row.$eval("pre", (pre) => pre.textContent), refusal.replace(/\n+$/, ""),
                         `${name}: refusal`);
            continue;
          }
          const shown = await row.$eval("pre", (pre) => pre.textContent);
          const hint = await row.$("p.hint");
          if (name === "other.lz") {
            const other = profile === "2k" ? "marvek4k" : "marvek2k";
            assert.equal(await hint?.evaluate((p) => p.textContent), `other.lz: this looks like a ${other} file.`);
          } else {
            assert.equal(hint, null, `${name}: no hint`);
          }
          // The box leaves out the blank line that ends the program's lines.
          assert.equal(shown, native_lines[converted++].replace(/\n+$/, ""), `${name}: the program's lines`);
          const link = await row.$("a[download]");
          assert.equal(await link.evaluate((a) => a.getAttribute("download")), output_name_of(name));
          const saved = await download(opened, download_dir, link);
          assert.equal(saved.name, output_name_of(name));
          same_bytes(saved.bytes, native.outputs.get(output_name_of(name)), `${name}: saved result`);
        }
        assert.equal(converted, native_lines.length);
        // The cut stream is marked: marvek2k's ends early, marvek4k's does
        // not match its header's 16 bits.
        const cut_state = await rows[3].evaluate((li) => li.dataset.state);
        assert.equal(cut_state, profile === "2k" ? "ended-early" : "mismatch");
        assert.equal(await page.$eval("#status", (p) => p.textContent), done_line[profile]);

        const zip = await download(opened, download_dir, await page.$("section.drop .drop-head button"));
        assert.match(zip.name, /\.zip$/);
        const entries = unzipSync(zip.bytes);
        assert.deepEqual(Object.keys(entries).sort(), [...native.outputs.keys()].sort());
        for (const [name, bytes] of Object.entries(entries)) same_bytes(bytes, native.outputs.get(name), `${name} in the ZIP`);

        assert.deepEqual(opened.errors, []);
        const outside = opened.requests.filter((url) => url !== page_url && !url.startsWith("blob:"));
        assert.deepEqual(outside, [], "requests that left the page");

        if (process.env.MARVEK_SCREENSHOT_DIR && profile === "2k") await screenshots(page, process.env.MARVEK_SCREENSHOT_DIR);
      } finally {
        await page.close();
        fs.rmSync(input_dir, { recursive: true, force: true });
        fs.rmSync(download_dir, { recursive: true, force: true });
      }
    });
  });
}

describe("the page", () => {
  test("shows the library's version in its footer", async () => {
    const download_dir = temp_dir("downloads");
    const { page } = await open_page(download_dir);
    try {
      assert.equal(await page.$eval("footer", (footer) => footer.textContent), `marvek ${project_version} · MIT licence`);
    } finally {
      await page.close();
      fs.rmSync(download_dir, { recursive: true, force: true });
    }
  });

  test("takes dropped files, is keyboard-operable with a visible focus, fits a phone's width, and remembers the program", async () => {
    const download_dir = temp_dir("downloads");
    const opened = await open_page(download_dir);
    const { page } = opened;
    try {
      await page.select('select[name="profile"]', "4k");
      const input_dir = temp_dir("input");
      fs.writeFileSync(path.join(input_dir, "a.bin"), text_bytes(500, 36));
      fs.writeFileSync(path.join(input_dir, "b.bin"), text_bytes(700, 37));
      await (await page.$('input[type="file"]')).uploadFile(path.join(input_dir, "a.bin"), path.join(input_dir, "b.bin"));
      await page.waitForFunction(() => document.querySelectorAll("a[download]").length === 2 &&
                                       document.body.dataset.busy === "false");
      fs.rmSync(input_dir, { recursive: true, force: true });

      // Tab goes through the program, the chooser, the save links and "Save all".
      const reached = [];
      for (let i = 0; i < 8; ++i) {
        await page.keyboard.press("Tab");
        reached.push(await page.evaluate(() => {
          const at = document.activeElement;
          if (at === document.body || at === null) return { what: "", outline: false };
          const style = getComputedStyle(at);
          return { what: at.getAttribute("download") || at.id || at.textContent.trim(),
                   outline: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2 };
        }));
      }
      const names = reached.map((r) => r.what);
      for (const wanted of ["profile", "files", "a.lz", "b.lz", "Save all"]) assert.ok(names.includes(wanted), `${wanted} in ${names}`);
      for (const r of reached.filter((r) => r.what !== "")) assert.ok(r.outline, `${r.what} shows its focus`);
      // Each control has a label.
      const unlabelled = await page.evaluate(() => [...document.querySelectorAll("select, input")]
        .filter((control) => control.labels.length === 0).map((control) => control.id));
      assert.deepEqual(unlabelled, []);

      // Files dropped on the page make a drop of their own, a fresh run:
      // the short file gives what the program writes for it alone, not
      // what it would give after a.bin and b.bin.
      const short = text_bytes(profiles["4k"].F - 2, 37);
      await page.evaluate((bytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(bytes)], "short.bin"));
        document.getElementById("drops").dispatchEvent(new DragEvent("drop", { bubbles: true, dataTransfer: transfer }));
      }, [...short]);
      await page.waitForFunction(() => document.querySelectorAll("section.drop").length === 2 &&
                                       document.body.dataset.busy === "false");
      const saved = await download(opened, download_dir, await page.$('section.drop a[download="short.lz"]'));
      same_bytes(saved.bytes, native_run("4k", [["short.bin", short]]).outputs.get("short.lz"), "a dropped file");

      await page.setViewport({ width: 360, height: 740 });
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 360, `the page is ${width} pixels wide at a phone's width`);

      await page.reload();
      await page.waitForFunction(() => /Ready/.test(document.getElementById("status").textContent));
      assert.equal(await page.$eval('select[name="profile"]', (select) => select.value), "4k");
    } finally {
      await page.close();
      fs.rmSync(download_dir, { recursive: true, force: true });
    }
  });
});

test("a file of 2 GiB or more to compress is refused in the program's words, unread", async () => {
  const input_dir = temp_dir("input");
  const download_dir = temp_dir("downloads");
  const opened = await open_page(download_dir);
  try {
    // A sparse file: its size is known without a byte of it being read.
    const huge = path.join(input_dir, "huge.bin");
    fs.closeSync(fs.openSync(huge, "w"));
    fs.truncateSync(huge, 2 ** 31);
    const native = spawnSync(program_paths["2k"], ["huge.bin"], { cwd: input_dir, stdio: ["ignore", "pipe", "pipe"],
                                                                   encoding: "utf8" });
    assert.ok(!fs.existsSync(path.join(input_dir, "huge.lz")), "the program created its output");
    await (await opened.page.$('input[type="file"]')).uploadFile(huge);
    await opened.page.waitForFunction(() => document.querySelector("li.file")?.dataset.state === "refused" &&
                                            document.body.dataset.busy === "false");
    const shown = await opened.page.$eval("li.file pre", (pre) => pre.textContent);
    assert.equal(`${shown}\n${closing_text}`, native.stdout);
    assert.equal(await opened.page.$eval("#status", (p) => p.textContent), "Done: 0 files converted, 1 not converted.");

    // To restore, it is read: more than a browser reads in one piece, which
    // the page says plainly.
    const huge_lz = path.join(input_dir, "huge.lz");
    fs.linkSync(huge, huge_lz);
    await (await opened.page.$('input[type="file"]')).uploadFile(huge_lz);
    await opened.page.waitForFunction(() => document.querySelectorAll("section.drop").length === 2 &&
                                            document.body.dataset.busy === "false", { timeout: 120000 });
    const said = await opened.page.$eval("section.drop li.file pre", (pre) => pre.textContent);
    assert.equal(said, "huge.lz could not be read: the browser cannot read a file this large in one piece; " +
                       "the programs marvek2k and marvek4k can");
  } finally {
    await opened.page.close();
    fs.rmSync(input_dir, { recursive: true, force: true });
    fs.rmSync(download_dir, { recursive: true, force: true });
  }
});

// Runs `work({opened, page, input_dir, download_dir})` on a page of its
// own, with folders for the files it is given and for its downloads.
async function with_page(work) {
  const input_dir = temp_dir("input");
  const download_dir = temp_dir("downloads");
  const opened = await open_page(download_dir);
  try {
    await work({ opened, page: opened.page, input_dir, download_dir });
  } finally {
    await opened.page.close();
    fs.rmSync(input_dir, { recursive: true, force: true });
    fs.rmSync(download_dir, { recursive: true, force: true });
  }
}

test("the smallest box writes the smallest files, and each .lz dropped tells what it is", () => with_page(async ({
  opened, page, input_dir, download_dir }) => {
  const notes = text_bytes(9000, 40);
  // A marvek4k file dropped on marvek2k.
  const other = native_run("4k", [["o.bin", text_bytes(3000, 41)]]).outputs.get("o.lz");
  fs.writeFileSync(path.join(input_dir, "notes.bin"), notes);
  fs.writeFileSync(path.join(input_dir, "other.lz"), other);
  await page.select('select[name="profile"]', "2k");
  await page.click("#smallest");
  await (await page.$('input[type="file"]')).uploadFile(path.join(input_dir, "notes.bin"),
                                                        path.join(input_dir, "other.lz"));
  await page.waitForFunction(() => document.querySelectorAll("a[download]").length === 2 &&
                                   document.body.dataset.busy === "false");
  const saved = await download(opened, download_dir, await page.$('a[download="notes.lz"]'));
  same_bytes(saved.bytes, marvek.compress(notes, "2k", { smallest: true }), "the smallest file");
  assert.ok(saved.bytes.length <= native_run("2k", [["notes.bin", notes]]).outputs.get("notes.lz").length);

  const rows = await page.$$("section.drop li.file");
  const verdicts = await rows[1].$$eval("ul.verdicts li", (items) => items.map((li) => li.textContent));
  const found = marvek.inspect(other);
  assert.deepEqual(verdicts, [found["2k"].verdict, found["4k"].verdict]);
  assert.equal(await rows[1].$eval("p.hint", (p) => p.textContent), "other.lz: this looks like a marvek4k file.");
  assert.equal(await rows[0].$("ul.verdicts"), null, "a file to compress is not inspected");
  assert.deepEqual(opened.errors, []);
}));

test("the look-inside box lists the streams in a file and saves each one and what it restores", () => with_page(async ({
  opened, page, input_dir, download_dir }) => {
  const data = [text_bytes(7000, 42), runs_bytes(5000, 43, 0x20)];
  const files = [native_run("2k", [["a.bin", data[0]]]).outputs.get("a.lz"),
                 native_run("4k", [["b.bin", data[1]]]).outputs.get("b.lz")];
  const parts = [random_bytes(300, 44), files[0], new Uint8Array(16), files[1], random_bytes(50, 45)];
  const image = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  parts.reduce((at, part) => (image.set(part, at), at + part.length), 0);
  fs.writeFileSync(path.join(input_dir, "dump.img"), image);
  fs.writeFileSync(path.join(input_dir, "empty.bin"), new Uint8Array(0));
  await page.click("#look-inside");
  await (await page.$('input[type="file"]')).uploadFile(path.join(input_dir, "dump.img"), path.join(input_dir, "empty.bin"));
  await page.waitForFunction(() => document.querySelectorAll("section.drop").length === 1 &&
                                   document.body.dataset.busy === "false");
  assert.equal(await page.$eval("#status", (p) => p.textContent), "Done: 2 files looked inside, 2 streams found.");
  const rows = await page.$$("section.drop li.file");
  const lines = await rows[0].$$eval("ol.streams li code", (items) => items.map((code) => code.textContent));
  const offsets = [300, 300 + files[0].length + 16];
  assert.deepEqual(lines, marvek.scan(image).map((s) =>
    `0x${s.offset.toString(16).padStart(8, "0")} ${s.length} bytes, ${s.profile}, restores ${s.restored}: ${s.verdict}`));
  assert.deepEqual(marvek.scan(image).map((s) => s.offset), offsets);
  assert.equal(await rows[1].$("ol.streams"), null, "an empty file holds no stream");
  assert.equal(await rows[1].$eval("p.why", (p) => p.textContent), "No stream of either program found.");
  // Nothing was converted: no result links, no "Save all".
  assert.equal(await page.$("section.drop a[download]"), null);
  assert.equal(await page.$("section.drop .drop-head button"), null);
  for (const [k, offset] of offsets.entries()) {
    const stem = `dump.img.${offset.toString(16).padStart(8, "0")}`;
    const packed = await download(opened, download_dir, await rows[0].$(`button[data-name="${stem}.lz"]`));
    assert.equal(packed.name, `${stem}.lz`);
    same_bytes(packed.bytes, files[k], `${stem}.lz`);
    const restored = await download(opened, download_dir, await rows[0].$(`button[data-name="${stem}.bin"]`));
    assert.equal(restored.name, `${stem}.bin`);
    same_bytes(restored.bytes, data[k], `${stem}.bin`);
  }
  assert.deepEqual(opened.errors, []);
}));

test("the look-inside box scans a file over 2 GiB, a piece at a time", () => with_page(async ({
  opened, page, input_dir, download_dir }) => {
  // A sparse file: a stream across the end of the first piece and one past
  // 2 GiB, with zeros around them.
  const data = text_bytes(2400, 46);
  const stream = marvek.compress(data, "2k");
  const offsets = [2 ** 28 - 7, 2 ** 31 + 5];
  const image = path.join(input_dir, "big.img");
  fs.closeSync(fs.openSync(image, "w"));
  fs.truncateSync(image, 2 ** 31 + 100000);
  const descriptor = fs.openSync(image, "r+");
  for (const offset of offsets) fs.writeSync(descriptor, stream, 0, stream.length, offset);
  fs.closeSync(descriptor);
  await page.click("#look-inside");
  await (await page.$('input[type="file"]')).uploadFile(image);
  await page.waitForFunction(() => document.querySelector("section.drop") && document.body.dataset.busy === "false",
                             { timeout: 300000 });
  assert.equal(await page.$eval("#status", (p) => p.textContent), "Done: 1 file looked inside, 2 streams found.");
  const lines = await page.$$eval("ol.streams li code", (items) => items.map((code) => code.textContent));
  assert.deepEqual(lines, offsets.map((offset) => `0x${offset.toString(16).padStart(8, "0")} ${stream.length} bytes, 2k, ` +
    `restores 2400: marvek2k, restores 2400 bytes, written by marvek2k's encoder`));
  const saved = await download(opened, download_dir, await page.$('button[data-name="big.img.80000005.bin"]'));
  same_bytes(saved.bytes, data, "the stream past 2 GiB, restored");
  assert.deepEqual(opened.errors, []);
}));

async function screenshots(page, dir) {
  fs.mkdirSync(dir, { recursive: true });
  await page.setViewport({ width: 1280, height: 900 });
  await page.screenshot({ path: path.join(dir, "desktop.png"), fullPage: true });
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2 });
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(dir, "phone.png") });
  await page.evaluate(() => document.querySelectorAll("li.file")[2].scrollIntoView());
  await page.screenshot({ path: path.join(dir, "phone-results.png") });
}
