// The page: takes the files of each drop (or choice) and hands them to the
// worker, which converts them as one run of the chosen program; shows each
// file's program lines, sizes and a link to its result as they come, and
// "Save all" for a drop once it is done.  <body data-busy> is "true" while
// any drop is being converted.
/* global marvek_worker_source */
"use strict";

(() => {
  const profile_select = document.getElementById("profile");
  const smallest_box = document.getElementById("smallest");
  const look_inside_box = document.getElementById("look-inside");
  const file_input = document.getElementById("files");
  const drops_list = document.getElementById("drops");
  const status_line = document.getElementById("status");
  const program_of = { "2k": "marvek2k", "4k": "marvek4k" };
  const profile_key = "marvek.profile";
  // A file whose conversion takes longer than this, in milliseconds, gets a
  // progress bar.
  const progress_delay = 300;

  // The choice of program is remembered between visits where the browser
  // keeps storage for the page (some refuse it for files opened from disk).
  try {
    const saved = localStorage.getItem(profile_key);
    if (saved && program_of[saved]) profile_select.value = saved;
  } catch (_) { /* no storage: the first program stays chosen */ }
  profile_select.addEventListener("change", () => {
    try { localStorage.setItem(profile_key, profile_select.value); } catch (_) { /* not remembered */ }
  });

  const worker = new Worker(URL.createObjectURL(new Blob([marvek_worker_source], { type: "text/javascript" })));
  const drops = new Map();
  let next_drop = 1;
  let ready = false;

  function set_busy() {
    let busy = false;
    for (const drop of drops.values()) busy = busy || !drop.finished;
    document.body.dataset.busy = busy ? "true" : "false";
  }

  function show_status(text) {
    status_line.textContent = text;
  }

  function element(tag, attributes = {}, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
      if (name === "class") node.className = value;
      else node.setAttribute(name, value);
    }
    for (const child of children) if (child !== null) node.append(child);
    return node;
  }

  const count = (n) => n.toLocaleString("en-US");
  const bytes_text = (n) => `${count(n)} byte${n === 1 ? "" : "s"}`;

  const files_text = (n) => `${count(n)} file${n === 1 ? "" : "s"}`;

  // The status line once a drop is done: what converted and what did not.
  function done_text(drop) {
    const parts = [`${files_text(drop.converted)} converted`];
    if (drop.ended_early) parts.push(`${count(drop.ended_early)} ended early`);
    if (drop.mismatched) {
      parts.push(drop.mismatched === 1 ? "1 does not match its header"
                                       : `${count(drop.mismatched)} do not match their headers`);
    }
    if (drop.failed) parts.push(`${count(drop.failed)} not converted`);
    const saved = drop.results.length > 0 ? " Save the results below." : "";
    return `Done: ${parts.join(", ")}.${saved}`;
  }

  // One drop: a section listing its files in order.
  function submit(files) {
    if (files.length === 0) return;
    if (look_inside_box.checked) {
      look_inside(files);
      return;
    }
    const profile = profile_select.value;
    const smallest = smallest_box.checked;
    const save_all = element("button", { type: "button", disabled: "" }, "Save all");
    const drop = new_drop(`${program_of[profile]}: ${files_text(files.length)}${smallest ? ", smallest files" : ""}`,
                          save_all, files, { profile, save_all, converted: 0, ended_early: 0, mismatched: 0, failed: 0 });
    save_all.addEventListener("click", () => save_everything(drop));
    if (ready) show_status(`Converting ${files_text(files.length)} with ${program_of[profile]}…`);
    worker.postMessage({ type: "drop", drop: drop.id, profile, smallest, files });
  }

  // A new drop's section, first on the page: its heading (and `extra`
  // beside it) over its files in order, each with its name and size.
  // `fields` are the drop's own.
  function new_drop(heading_text, extra, files, fields) {
    const id = next_drop++;
    const list = element("ol", { class: "files" });
    const section = element("section", { class: "drop", "data-drop": String(id), "aria-label": heading_text },
      element("div", { class: "drop-head" }, element("h2", {}, heading_text), extra), list);
    const drop = { id, finished: false, rows: [], results: [], section, save_all: null, ...fields };
    for (const file of files) {
      const name = element("span", { class: "file-name" }, file.name);
      const sizes = element("span", { class: "sizes" }, bytes_text(file.size));
      const row = element("li", { class: "file", "data-state": "waiting" },
        element("div", { class: "file-head" }, element("span", { class: "file-title" }, name), sizes));
      list.append(row);
      drop.rows.push({ row, name, sizes, file, progress: null, timer: 0 });
    }
    drops.set(id, drop);
    drops_list.prepend(section);
    set_busy();
    return drop;
  }

  // A drop looked inside: each file is scanned for the streams of either
  // program, which are listed and can be saved one by one.
  function look_inside(files) {
    const drop = new_drop(`Looking inside ${files_text(files.length)}`, null, files,
                          { scan: true, scanned: 0, streams: 0, failed: 0 });
    if (ready) show_status(`Looking inside ${files_text(files.length)}…`);
    worker.postMessage({ type: "scan", drop: drop.id, files });
  }

  // The status line once a drop looked inside is done.
  function scan_done_text(drop) {
    const parts = [`${files_text(drop.scanned)} looked inside`, `${count(drop.streams)} stream${
      drop.streams === 1 ? "" : "s"} found`];
    if (drop.failed) parts.push(`${count(drop.failed)} could not be read`);
    return `Done: ${parts.join(", ")}.`;
  }

  const hex = (n) => `0x${n.toString(16).padStart(8, "0")}`;

  // The streams found in one file, a line each (where it starts, its
  // length, its profile, what it restores and the verdict), with a button
  // that saves it as NAME.OFFSET.lz and one that saves what it restores
  // as NAME.OFFSET.bin.
  function show_streams(drop, entry, index, streams) {
    if (streams.length === 0) {
      entry.row.append(element("p", { class: "why" }, "No stream of either program found."));
      return;
    }
    const items = streams.map((stream) => {
      // The line of python3 -m marvek scan, without the file's name.
      const line = `${hex(stream.offset)} ${stream.length} bytes, ${stream.profile}, restores ${stream.restored}: ${
        stream.verdict}`;
      const stem = `${entry.file.name}.${stream.offset.toString(16).padStart(8, "0")}`;
      const buttons = ["lz", "bin"].map((what) => {
        const name = `${stem}.${what}`;
        const button = element("button", { type: "button", class: "save", "data-name": name }, `Save ${name}`);
        button.addEventListener("click", () => {
          worker.postMessage({ type: "extract", drop: drop.id, index, offset: stream.offset, length: stream.length,
                               profile: stream.profile, what, name });
        });
        return button;
      });
      return element("li", { class: `stream ${stream.kind}`, "data-kind": stream.kind },
        element("code", {}, line), element("div", { class: "saves" }, ...buttons));
    });
    entry.row.append(element("ol", { class: "streams", "aria-label": `Streams in ${entry.file.name}` }, ...items));
  }

  // Saves bytes under a name at once; the browser has long taken them a
  // minute later, when they are let go.
  function save_bytes(bytes, name, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const link = element("a", { href: url, download: name });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function set_state(entry, state, badge_text) {
    entry.row.dataset.state = state;
    entry.row.className = `file ${state}`;
    entry.row.querySelector(".badge")?.remove();
    if (badge_text) entry.name.after(element("span", { class: `badge ${state}` }, badge_text));
  }

  function stop_progress(entry) {
    clearTimeout(entry.timer);
    entry.progress?.remove();
    entry.progress = null;
  }

  // The program's lines, as it prints them; the blank line that ends them
  // is left out of the box.
  function lines(text) {
    return element("pre", {}, text.replace(/\n+$/, ""));
  }

  function on_message({ data: message }) {
    if (message.type === "ready") {
      ready = true;
      show_status("Ready. Choose files or drop them on the page.");
      return;
    }
    if (message.type === "unavailable") {
      show_status(`The codec could not start in this browser: ${message.message}`);
      return;
    }
    const drop = drops.get(message.drop);
    if (!drop) return;
    const entry = drop.rows[message.index];
    switch (message.type) {
      case "refused":
        set_state(entry, "refused", "refused");
        if (message.text) entry.row.append(lines(message.text));
        entry.row.append(element("p", { class: "why" }, message.why));
        ++drop.failed;
        break;
      case "started": {
        set_state(entry, "converting");
        entry.name.textContent = `${entry.file.name} → ${message.output_name}`;
        // The size of what is converted: an earlier result of the drop's,
        // where one took this name.
        entry.sizes.textContent = bytes_text(message.total);
        entry.timer = setTimeout(() => {
          entry.progress = element("progress", { max: String(message.total || 1), value: "0",
                                                 "aria-label": `Converting ${entry.file.name}` });
          entry.row.append(entry.progress);
        }, progress_delay);
        break;
      }
      case "scanning":
        set_state(entry, "converting");
        entry.timer = setTimeout(() => {
          entry.progress = element("progress", { max: String(message.total || 1), value: "0",
                                                 "aria-label": `Looking inside ${entry.file.name}` });
          entry.row.append(entry.progress);
        }, progress_delay);
        break;
      case "scanned":
        stop_progress(entry);
        set_state(entry, "done", message.streams.length === 0 ? "no stream" :
          `${count(message.streams.length)} stream${message.streams.length === 1 ? "" : "s"}`);
        show_streams(drop, entry, message.index, message.streams);
        ++drop.scanned;
        drop.streams += message.streams.length;
        break;
      case "extracted":
        save_bytes(message.bytes, message.name, "application/octet-stream");
        break;
      case "progress":
        if (entry.progress) {
          entry.progress.max = message.total || 1;
          entry.progress.value = message.done;
        }
        break;
      case "unreadable":
        stop_progress(entry);
        set_state(entry, "unreadable", "could not be read");
        if (drop.scan) entry.sizes.textContent = bytes_text(entry.file.size);
        entry.row.append(lines(`${entry.file.name} could not be read: ${message.message}\n`));
        ++drop.failed;
        break;
      case "unconverted":
        stop_progress(entry);
        set_state(entry, "unreadable", "not converted");
        entry.row.append(lines(`${entry.file.name} could not be converted: ${message.message}\n`));
        ++drop.failed;
        break;
      case "converted": {
        stop_progress(entry);
        const ended_early = message.ended_early;
        // A marvek4k stream whose count differs from its header: a failure,
        // as the program's status says, with what it restored kept.
        if (message.mismatch) set_state(entry, "mismatch", "does not match its header");
        else set_state(entry, ended_early ? "ended-early" : "done", ended_early ? "ends early" : "done");
        entry.sizes.textContent = `${bytes_text(message.bytes_in)} → ${bytes_text(message.size)}`;
        const blob = new Blob([message.bytes], { type: "application/octet-stream" });
        const url = URL.createObjectURL(blob);
        const link = element("a", { class: "save", href: url, download: message.output_name },
          `Save ${message.output_name}`);
        entry.row.append(lines(message.text));
        if (message.inspection) {
          // What the file is under each program's format.
          entry.row.append(element("ul", { class: "verdicts", "aria-label": `What ${entry.file.name} is` },
            ...message.inspection.verdicts.map((verdict) => element("li", {}, verdict))));
          if (message.inspection.looks_like_other) {
            const other = program_of[drop.profile === "2k" ? "4k" : "2k"];
            entry.row.append(element("p", { class: "why hint" }, `${entry.file.name}: this looks like a ${other} file.`));
          }
        }
        entry.row.append(link);
        drop.results.push({ name: message.output_name, blob });
        if (message.mismatch) ++drop.mismatched;
        else if (ended_early) ++drop.ended_early;
        else ++drop.converted;
        break;
      }
      case "finished":
        for (const row of drop.rows) if (row.row.dataset.state === "converting") stop_progress(row);
        drop.finished = true;
        if (drop.save_all) drop.save_all.disabled = drop.results.length === 0;
        set_busy();
        if (document.body.dataset.busy === "false") show_status(drop.scan ? scan_done_text(drop) : done_text(drop));
        break;
      case "zipped": {
        save_bytes(message.zip, `${program_of[drop.profile]}-results-${drop.id}.zip`, "application/zip");
        drop.save_all.disabled = false;
        drop.save_all.textContent = "Save all";
        break;
      }
      case "failed":
        show_status(`Something went wrong: ${message.message}`);
        if (drop.save_all) {
          drop.save_all.disabled = drop.results.length === 0;
          drop.save_all.textContent = "Save all";
        }
        break;
    }
  }
  worker.addEventListener("message", on_message);
  worker.addEventListener("error", (event) => {
    show_status(`The codec could not run in this browser: ${event.message || "its worker failed"}`);
    for (const drop of drops.values()) drop.finished = true;
    set_busy();
  });

  // "Save all": one ZIP file of every result of the drop, made in the
  // worker (which names its entries).
  function save_everything(drop) {
    drop.save_all.disabled = true;
    drop.save_all.textContent = "Making the ZIP file…";
    worker.postMessage({ type: "zip", drop: drop.id, entries: drop.results });
  }

  file_input.addEventListener("change", () => {
    submit(Array.from(file_input.files));
    file_input.value = "";
  });

  // Files dropped anywhere on the page; a drop elsewhere must not make the
  // browser open the file instead.
  let drag_depth = 0;
  window.addEventListener("dragenter", (event) => {
    event.preventDefault();
    if (++drag_depth === 1) document.body.classList.add("dragging");
  });
  window.addEventListener("dragleave", () => {
    if (--drag_depth <= 0) { drag_depth = 0; document.body.classList.remove("dragging"); }
  });
  window.addEventListener("dragover", (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "copy";
  });
  window.addEventListener("drop", (event) => {
    event.preventDefault();
    drag_depth = 0;
    document.body.classList.remove("dragging");
    if (event.dataTransfer) submit(Array.from(event.dataTransfer.files));
  });
})();
