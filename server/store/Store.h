#pragma once

#include "AccountStore.h"
#include "AnswerStore.h"
#include "BankStore.h"
#include "Database.h"
#include "DrawStore.h"
#include "ExplanationStore.h"
#include "SignInStore.h"
#include "TeacherStore.h"

// One connection to the service's database and what it keeps, each in its own class over it.
// Each serving thread has its own (see Stores).
struct Store {
    Database database;
    AccountStore accounts{database};
    AnswerStore answers{database};
    DrawStore draws{database};
    ExplanationStore explanations{database};
    SignInStore signIns{database};
    BankStore bank{database};
    TeacherStore teachers{database};
};
