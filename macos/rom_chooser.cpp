#include "macos/rom_chooser.h"

#include <cstring>
#include <string>

#include "macos/file_chooser.h"
#include "platform/message_box.h"

char* Qel1MacChooseRom(bool* cancelled) {
  if (cancelled != nullptr) *cancelled = false;
  const Qel1ChooserRequest request{kQel1RomChooserTitle, "Quillomar ROM", "*.vxa *.vxb"};
  std::string path;
  std::string failure;
  switch (Qel1RunFileChooser(request, &path, &failure)) {
    case Qel1ChooserResult::kChosen:
      return strdup(path.c_str());
    case Qel1ChooserResult::kCancelled:
      if (cancelled != nullptr) *cancelled = true;
      return nullptr;
    case Qel1ChooserResult::kNoTool:
      failure = kQel1NoChooserText;
      break;
    case Qel1ChooserResult::kFailed:
      failure = "The file chooser failed: " + failure + ".";
      break;
  }
  // The box wraps each paragraph itself; the lines are broken here too, so
  // that the line on standard error reads as the box does.
  const std::string text = failure + "\n\n" + kQel1RomChooserMessage +
                           "\nStart QEL1Recomp with the ROM path as its first argument,\n"
                           "or set QEL1_ROM to it.";
  platform_show_error(kQel1RomChooserTitle, text.c_str(), nullptr);
  return nullptr;
}
