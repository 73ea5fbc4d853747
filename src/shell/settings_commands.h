#pragma once
// The parameter editor's rows as console commands, for the console and the web page:
//   settings           the rows of the visible sections: a "settings" event
//                      {"event":"settings","rows":[{"name","label","help","unit","value",
//                      "kind","choices":[..],"low","high","restart","section",
//                      "section_caption"},..]} (the access code "Web_Code" is no row)
//   set NAME VALUE     checks the value as the editor's row does; a "setting" event
//                      {"event":"setting","name":..,"value":..,"restart":..}, or an error
//                      event whose text begins with "NAME: "
//   save               writes the configuration; the message says what waits for a restart
// User-interface thread only.

class THeadlessView;

namespace program {
void add_settings_commands(THeadlessView& view);
} // namespace program
