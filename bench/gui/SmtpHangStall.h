#pragma once

namespace zlk::bench {

// The longest gap, in milliseconds, between ticks of a 10 ms timer on the GUI thread while the
// settings dialog's test mail is tried against a mail server on 127.0.0.1 that takes the
// connection and never answers. Prints the same gap for a transaction run on the GUI thread
// itself, for comparison.
double MaxStallWithHangingSmtpMs();

} // namespace zlk::bench
