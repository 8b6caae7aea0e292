#pragma once
// The console dialogue both programs open with and close with: the banner,
// the questions for the input file and the output files in the program's
// folder, the overwrite question, and the closing question.

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/files.h"

/// Where the banner sends people for help.
inline constexpr std::string_view kDocumentationAddress = "README.md in the project's source folder";

/// The folder part of the path the program was started by, cut to 250
/// characters, up to and including its last "/" or "\"; empty when the path
/// holds no separator (files are then looked for in the working directory).
std::string ProgramFolder(std::string_view start_path);

/// A typed name completed by the ".txt" rule: ".txt" is appended unless the
/// fourth character from the end is a full stop; the result is cut to 250.
std::string CompleteFileName(std::string_view typed);

/// `folder` followed directly by `name`, cut to 250 characters.
std::string FullPath(std::string_view folder, std::string_view name);

/// The eight banner lines, with "Welcome to <program_name>." in line 3.
void PrintBanner(Console& console, std::string_view program_name);

/// Asks for the input file until one in `folder` opens for reading.
InputFile AskInputFile(Console& console, const std::string& folder);

/// Asks for an output file with `prompt`, confirms overwriting an existing
/// file, and creates the accepted file empty. A confirmed name that leads to
/// one of `files_in_use` (the input, an output already created) is refused
/// and the question asked again, since overwriting it would destroy the
/// data of this very run.
OutputFile AskOutputFile(Console& console, const std::string& folder, std::string_view prompt,
                         std::initializer_list<FileIdentity> files_in_use);

/// Two line ends, the closing prompt, and one answer character (any answer,
/// or the end of the input, ends the dialogue).
void AskClosingQuestion(Console& console);
