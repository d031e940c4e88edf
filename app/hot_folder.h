#pragma once
// A hot folder (--watch): batch mode that runs until it is stopped,
// processing every image dropped into a folder once it is complete.

#include <string>
#include <vector>

// Watches the folder `dir` (it must exist) and processes each regular file
// in it, those already there first, oldest complete first (by its last
// change, ties by name): a file counts as complete once it is
// closed after writing or moved in (inotify), or once its size and time have
// stayed the same for a few seconds (files kept open by their writer, or
// written over a network share). Hidden files, partial downloads (".part",
// ".crdownload", ".tmp", "~", ...) and the folders in it are never taken.
// Each image runs as in RunParallelBatch, up to `jobs` at once, with
// `options` (the words of CommandLine::applied; their -O is replaced), and
// writes its output into `outputdir`, or into DIR/done/ when that is empty.
// Then the original moves to DIR/done/; a failed image or a file that is no
// image moves to DIR/failed/ with its messages in NAME.log beside it. A name
// that is taken in a folder gets a free one ("a.jpg" as "a-1.jpg", and the
// output likewise), with a warning line. A failure does not stop the folder.
// A termination signal stops the running images (their temporary files and
// partial outputs go, their originals stay in DIR for the next run) and then
// ends this process with that signal. Throws VL_Error when the folder cannot
// be watched or its folders cannot be made, before any image starts.
// Unless quiet, one line on stderr tells of the start (the folder, where
// outputs and failures go, the jobs, the options) and one of the stop (what
// was done and failed, and how long it ran).
void RunHotFolder(const std::string& invocation, const std::vector<std::string>& options,
                  const std::string& dir, const std::string& outputdir, int jobs);
