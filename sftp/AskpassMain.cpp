// ferno-askpass: the program OpenSSH's client runs for each of its prompts. It hands the prompt
// to the running Ferno over the socket named in FERNO_PROMPT_SOCKET and prints the answer for
// ssh; exit status 1 when the user gave none.
#include "platform/PromptSocket.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* pszSocket = std::getenv("FERNO_PROMPT_SOCKET");
    if (pszSocket == nullptr || argc < 2)
        return 1;
    std::string strAnswer;
    if (platform::AskThroughPromptSocket(pszSocket, argv[1], strAnswer) != 0)
        return 1;
    std::fwrite(strAnswer.data(), 1, strAnswer.size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
