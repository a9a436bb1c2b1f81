// Directories the program finds at run time: its own and the user's.
#pragma once

#include <string>

// Absolute path of the running executable (from /proc/self/exe), or empty
// when it cannot be found.
std::string platform_executable_path();

// Directory that holds the running executable, without a trailing slash, or
// empty when it cannot be found.
std::string platform_executable_dir();

// Name of the environment variable that points the per-user data directory
// somewhere else.
constexpr const char* kPlatformUserDirEnv = "QEL1_USER_DIR";

// The per-user data directory for the organisation and application names.
// In order: the override set by platform_set_user_data_dir_override; the
// environment variable QEL1_USER_DIR when it is not empty (both returned as
// given); SDL's preference path (created, ends in a slash): under an
// absolute XDG_DATA_HOME, else under "$HOME/.local/share". The home folder
// itself is never made: a HOME that names no folder (or none at all) gives
// no preference path. Empty when none is available.
std::string platform_user_data_dir(const char* organisation, const char* application);
// The same with configured in place of QEL1_USER_DIR's value (null or empty:
// not set): the folder another program started with that value finds.
std::string platform_user_data_dir_for(const char* configured, const char* organisation, const char* application);

// The directory of the application's preferences: the override set by
// platform_set_user_data_dir_override, else SDL's preference path. Unlike
// platform_user_data_dir it does not follow QEL1_USER_DIR: that variable moves
// the saves (the variant program keeps its own under "Tassa" and program
// switches unset it), while the preferences, the saved choice of program
// among them, stay one set for both programs. Empty when none is available.
std::string platform_user_preferences_dir(const char* organisation, const char* application);

// The user's folder for applications' own data (the counterpart of the
// "Application Support" folder): $XDG_DATA_HOME when it is an absolute path,
// else $HOME/.local/share; empty when neither is known. Not created here.
std::string platform_application_support_dir();

// The home folder that the user database names for the account this program
// runs as (whatever HOME says); empty when it names none.
std::string platform_account_home_dir();

// Replaces the per-user data directory (tests); null or empty removes the override.
void platform_set_user_data_dir_override(const char* path);
