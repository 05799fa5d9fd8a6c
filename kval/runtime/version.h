// Version numbers of the runtime, the language and the formats.
#pragma once

namespace kval {

inline constexpr int kLanguageMajor = 1, kLanguageMinor = 0, kLanguagePatch = 0;
inline constexpr int kLanguageVersion = kLanguageMajor * 10000 + kLanguageMinor * 100 + kLanguagePatch;
inline constexpr const char *kRuntimeVersionText = "Vorda runtime 1.0.0";
inline constexpr const char *kCompilerVersionText = "Vorda compiler 1.0.0";
inline constexpr int kSolverInterfaceVersion = 0;  // no optimisation support yet

}  // namespace kval
