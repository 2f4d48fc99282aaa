// lweSend(broker, topic [, mode [, message]]): hands a light-weight event to
// the attribute service, which publishes it (and builds the file's own
// message when none is given). TRUE when sent, NULL otherwise.
#pragma once

#include "pc/sql/sqlxfnode.h"

class sqlxfLweSend : public sqlxfNode {
public:
    static constexpr int FeatureLevel = 350;

    sqlxfLweSend() = default;
    sqlxfLweSend(sqlQueryRep* query, int token, sqlFunction** args, int count);

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

private:
    fcString broker, topic, message;
};

sqlFunction* sqlxfLweSend_use();
