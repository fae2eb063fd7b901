#pragma once

class QCoreApplication;

// Loads Qt's own Russian texts (network and dialog errors), so platform messages match ours.
void installRussianTranslations(QCoreApplication& app);
