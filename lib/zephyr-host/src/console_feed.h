// The host's stdin typed on the simulated board's USB serial console.
#pragma once

enum class ConsoleFeed {
    Raw,         // every byte as it comes (a terminal in raw mode, a host tool)
    LinesAsCrLf  // line ends as a serial terminal sends Enter: LF becomes CR
};

// Starts a host thread that pushes everything arriving on stdin to the
// console, and ends console input when stdin ends.
void console_feed_from_stdin(ConsoleFeed kind);
