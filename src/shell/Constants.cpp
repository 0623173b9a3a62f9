/*
 * Builds the user-visible status and interface words of TConstants from two tables that pair an
 * English text with the member it fills, and maps status text back to states, English words and
 * status codes. The constructor passes each English word through the translator and stores the
 * result in its member. StateOf, Word, StatusToEnglish and EnglishStatusWord all treat a word's
 * index in kStatusWords as the numeric value of its TStatusState, so that table's order is what
 * ties words to states. GetStatusColor then turns a status code into a theme colour.
 */
#include "shell/Constants.h"

#include <array>

namespace velmora {

namespace {

using WordMember = std::string TConstants::*;

// One word: the English text given to the translator, and the TConstants member that receives the
// result.
struct NamedWord {
  std::string_view english;
  WordMember member;
};

// The status words in the order of TStatusState, which is also the order StatusToEnglish compares
// them in.
constexpr std::array kStatusWords{
    NamedWord{english::Idle, &TConstants::Idle},
    NamedWord{english::Downloading, &TConstants::Downloading},
    NamedWord{english::Done, &TConstants::Done},
    NamedWord{english::CombiningFiles, &TConstants::CombiningFiles},
    NamedWord{english::Paused, &TConstants::Paused},
    NamedWord{english::Scheduled, &TConstants::Scheduled},
    NamedWord{english::Queued, &TConstants::Queued},
    NamedWord{english::ContactingHost, &TConstants::ContactingHost},
    NamedWord{english::GettingFileInfo, &TConstants::GettingFileInfo},
    NamedWord{english::Timeout, &TConstants::Timeout},
    NamedWord{english::FileNotFound, &TConstants::FileNotFound},
    NamedWord{english::ResumeIsNotSupported, &TConstants::ResumeIsNotSupported},
    NamedWord{english::FilesizeMismatch, &TConstants::FilesizeMismatch},
    NamedWord{english::CouldntConnectToHost, &TConstants::CouldntConnectToHost},
    NamedWord{english::LostConnectionToServer, &TConstants::LostConnectionToServer},
    NamedWord{english::CouldntLogin, &TConstants::CouldntLogin},
    NamedWord{english::CertificateNotTrusted, &TConstants::CertificateNotTrusted},
    NamedWord{english::ChecksumMismatch, &TConstants::ChecksumMismatch},
    NamedWord{english::ProxyRefused, &TConstants::ProxyRefused},
};

// Only the count is checked here: the table must have exactly one entry for each state before
// OtherError. Their order still has to be kept by hand.
static_assert(kStatusWords.size() == static_cast<std::size_t>(TStatusState::OtherError),
              "a status word for every state but OtherError, in the order of the states");

// Through the translator, as the status words (field 1).
constexpr std::array kOtherWords{
    NamedWord{"Yes", &TConstants::Yes},
    NamedWord{"No", &TConstants::No},
    NamedWord{english::Unknown, &TConstants::Unknown},
    NamedWord{"All", &TConstants::All},
    NamedWord{"Categories", &TConstants::Categories},
    NamedWord{"Status", &TConstants::Status},
    NamedWord{"History", &TConstants::History},
    NamedWord{"24 Hours", &TConstants::Hours24},
    NamedWord{"7 Days", &TConstants::Days7},
    NamedWord{"30 Days", &TConstants::Days30},
    NamedWord{"Today", &TConstants::Today},
    NamedWord{"Couldn't write", &TConstants::CouldntWrite},
    NamedWord{"The file changed on the server: downloading it again from the start",
              &TConstants::FileChangedOnServer},
    NamedWord{"This download is in use by another Velmora process.", &TConstants::InUseByAnotherProcess},
};

// The translator that returns its input, so a default-built TConstants holds the English words.
std::string Untranslated(std::string_view text) { return std::string(text); }

} // namespace

TConstants::TConstants() : TConstants(Untranslated) {}

// Each member is assigned once from its table entry. Words added to TConstants but not to a table
// stay empty.
TConstants::TConstants(const TTranslate &translate) {
  for (const NamedWord &word : kStatusWords)
    this->*word.member = translate(word.english);
  for (const NamedWord &word : kOtherWords)
    this->*word.member = translate(word.english);
  const std::string programName(kProgramName);
  // Only the phrase goes through the translator; the program name and the punctuation are added
  // around it.
  ThankYouGreeting = translate("Thank you for using") + " " + programName + "!";
  TellAFriendMailLink = "mailto:?subject=" + programName + "&body=" + programName + ", " +
                        translate("a free download manager that's really good! You can find it at:") + " " +
                        std::string(kProductWebSite);
  ContactPageAddress = kContactPage;
}

TConstants InitTranslatedConstants(const TTranslate &translate) { return TConstants(translate); }

// OtherError, or any value past the table, yields an empty view rather than reading out of range.
std::string_view EnglishStatusWord(TStatusState state) {
  const auto index = static_cast<std::size_t>(state);
  return index < kStatusWords.size() ? kStatusWords[index].english : std::string_view();
}

// An empty status counts as Idle. An exact match with a translated word wins next. A prefix match
// then catches a combining status that has more text after its word. The emptiness guard matters
// because every string starts with an empty prefix, so without it every unknown status would read
// as CombiningFiles.
TStatusState TConstants::StateOf(std::string_view status) const {
  if (status.empty())
    return TStatusState::Idle;
  for (std::size_t i = 0; i < kStatusWords.size(); ++i)
    if (this->*kStatusWords[i].member == status)
      return static_cast<TStatusState>(i);
  if (!CombiningFiles.empty() && status.starts_with(CombiningFiles))
    return TStatusState::CombiningFiles;
  return TStatusState::OtherError;
}

// A static empty string is returned for states without a word, so the returned reference stays
// valid for callers.
const std::string &TConstants::Word(TStatusState state) const {
  static const std::string none;
  const auto index = static_cast<std::size_t>(state);
  return index < kStatusWords.size() ? this->*kStatusWords[index].member : none;
}

// Compares against the translated words in table order, so if two translations are equal, the
// first one's English wins. Text that matches no word gives an empty string.
std::string TConstants::StatusToEnglish(std::string_view status) const {
  for (const NamedWord &word : kStatusWords)
    if (this->*word.member == status)
      return std::string(word.english);
  return {};
}

// Compares against the translated words. Every other text, Idle and the error words included, maps
// to kStatusCodeError.
TStatusCode TConstants::StatusImageOfStatus(std::string_view status) const {
  if (status == Downloading || status == ContactingHost || status == GettingFileInfo)
    return kStatusCodeDownloading;
  if (status == Done || status == CombiningFiles)
    return kStatusCodeDone;
  if (status == Paused || status == Scheduled || status == Queued)
    return kStatusCodePaused;
  return kStatusCodeError;
}

// Connecting shares the downloading colour, and scheduled and queued share the paused colour. Any
// code not listed gets theme.Other.
TColor GetStatusColor(TStatusCode statusCode, const TThemeColors &theme) {
  switch (statusCode) {
  case kStatusCodeConnecting:
  case kStatusCodeDownloading:
    return theme.Downloading;
  case kStatusCodeDone:
    return theme.Done;
  case kStatusCodeError:
    return theme.Error;
  case kStatusCodePaused:
  case kStatusCodeScheduled:
  case kStatusCodeQueued:
    return theme.Paused;
  default:
    return theme.Other;
  }
}

} // namespace velmora
