#pragma once
// Who may do what from the web page (plain C++, no Qt).
//
// A page may watch and choose a target freely (once its address may connect at all, by
// "TCP_Clients"); whatever changes the configuration, the alignment or the calibration
// needs the access code, which the program makes at its first start, keeps as "Web_Code"
// and shows on its own screen and console. Commands that only the person at the program
// may give (quit) are not available from a page.

#include <string>

namespace web {

enum class TAccess {
    open,       // any page may give it
    needs_code, // only with the access code
    refused,    // never from a page
};

// What a page may do with the command line (its first word and, for some, the second).
TAccess command_access(const std::string& line);

// A new access code: six decimal digits from the system's random source.
std::string make_access_code();
// Whether the code a page gave is the access code; takes the same time whatever the
// first differing character (a wrong code is refused after a delay besides). An empty
// access code matches nothing.
bool code_matches(const std::string& given, const std::string& code);

} // namespace web
