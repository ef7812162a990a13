// The one function the WebAssembly module imports from JavaScript: the
// progress report of the running conversion, handed to the callback that
// marvek_api.js keeps on the module.  Returns 1 to stop the conversion.
mergeInto(LibraryManager.library, {
  marvek_js_progress: function (done, total) {
    return Module["marvek_progress"](done, total);
  },
});
