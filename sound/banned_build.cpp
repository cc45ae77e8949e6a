// What screens the loaded banned list: the list matcher over the nodes'
// programs, its blocks from the host.
#include "banned_internal.h"

size_t bannedLoadBytesAtMost(int32_t n) {
    return static_cast<size_t>(n) * sizeof(REList) + reListBytesAtMost(n, RE_LIST_AUTOMATA_BUDGET);
}

// The nodes are chained for the matcher in file order; what the matcher
// cannot build, it screens without.
bool bannedBuild(MyState *state) {
    state->listBudgetLogged = 0;
    state->listOverBudget = 0;
    state->listWork = 0;
    int32_t n = 0;
    ReListProgram *first = nullptr, **last = &first;
    for (REList *node = state->reList; node != nullptr; node = node->next, ++n) {
        node->re.prog = &node->dfa;
        node->re.next = nullptr;
        *last = &node->re;
        last = &node->re.next;
    }
    return reListBuild(&state->list, first, n, RE_LIST_AUTOMATA_BUDGET, &kHostMemory,
                       &state->listScratch) != 0;
}
