/*
 * Asks for files in loops that return only once one has been opened or created. A typed name goes
 * through CompleteFileName and then FullPath, and each step cuts to kMaxNameLength again because
 * each can lengthen the text. The output question compares against files already in use, so the
 * input has to be opened before it is asked.
 */
#include "common/dialogue.h"

#include <algorithm>

namespace {

std::string CutToLimit(std::string text) {
  if (text.size() > kMaxNameLength) text.resize(kMaxNameLength);
  return text;
}

std::string Quoted(std::string_view name) {
  std::string text = "\"";
  text += name;
  text += '"';
  return text;
}

}  // namespace

std::string ProgramFolder(std::string_view start_path) {
  std::string path = CutToLimit(std::string(start_path));
  std::size_t last_slash = path.find_last_of("/\\");
  if (last_slash == std::string::npos) return {};
  // The separator stays on, since FullPath joins folder and name without adding one.
  path.resize(last_slash + 1);
  return path;
}

std::string CompleteFileName(std::string_view typed) {
  std::string name = CutToLimit(std::string(typed));
  // "data.txt" stays as it is, while "data.fa" has "a" in fourth place from the end and becomes
  // "data.fa.txt". An empty name becomes ".txt".
  if (name.size() < 4 || name[name.size() - 4] != '.') name += ".txt";
  // A name of 248 characters grows to 252 and is cut back to 250, so it ends in ".t".
  return CutToLimit(std::move(name));
}

std::string FullPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path += name;
  return CutToLimit(std::move(path));
}

void PrintBanner(Console& console, std::string_view program_name) {
  console.WriteLine(std::string(65, '='));
  console.WriteLine();
  console.WriteLine("             Welcome to " + std::string(program_name) + ".");
  console.WriteLine();
  console.WriteLine("For help on formatting the input file and other documentation, ");
  console.WriteLine(" or a version of this program for a different operating system, ");
  console.WriteLine(" see " + std::string(kDocumentationAddress) + ".");
  console.WriteLine();
}

InputFile AskInputFile(Console& console, const std::string& folder) {
  for (;;) {
    console.WriteLine("The input file must be a plain text file (extension .txt)");
    console.WriteLine("   in the same folder as this program.");
    console.WriteLine();
    console.Write("Name of the input file: ");
    std::string name = CompleteFileName(console.ReadName());
    if (std::optional<InputFile> input = InputFile::Open(FullPath(folder, name))) return std::move(*input);
    console.WriteLine("I can't find a file named " + Quoted(name) + ", try again.");
  }
}

OutputFile AskOutputFile(Console& console, const std::string& folder, std::string_view prompt,
                         std::initializer_list<FileIdentity> files_in_use) {
  for (;;) {
    console.WriteLine();
    console.Write(prompt);
    std::string name = CompleteFileName(console.ReadName());
    std::string path = FullPath(folder, name);
    // Opening for reading is the existence test; when nothing opens, the file is created without a
    // question.
    if (std::optional<InputFile> existing = InputFile::Open(path)) {
      console.WriteLine("File " + Quoted(name) + " already exists. Do you want to overwrite it?");
      console.Write("Enter \"y\" or \"n\": ");
      char answer = console.ReadAnswerChar();
      FileIdentity identity = existing->Identity();
      existing->Close();
      // Anything but y or Y counts as no, even the line end of an empty answer, and the name is
      // asked for again.
      if (answer != 'y' && answer != 'Y') continue;
      if (std::find(files_in_use.begin(), files_in_use.end(), identity) != files_in_use.end()) {
        console.WriteLine("File " + Quoted(name) + " is in use by this run and cannot be overwritten; choose another name.");
        continue;
      }
    }
    return OutputFile::Create(path);
  }
}

void AskClosingQuestion(Console& console) {
  console.Write("\n\n");
  console.Write("All done. Enter \"q\" to quit: ");
  // The Try form lets the input end here without InputEnded stopping the process with a failure
  // status.
  console.TryReadAnswerChar();
}
