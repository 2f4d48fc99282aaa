// The SQL parser driver: runs the generated parser over a query's tokenized
// text into a parse root, and turns the parser's result into one SQL status
// code at the token where the parse stopped (-300 stack exhausted, -301 to
// -306 by that token's class, -307 at the end of the text). An error that an
// action recorded first stays. Stateless; a query is parsed by its thread.
#pragma once

class sqlLex;
class sqlQueryRep;
class sqlParseRoot;

class sqlParseDriver {
public:
    sqlParseDriver() = delete;

    // The SQL code of a parser result: 0 for an accepted text, -300 for a
    // negative result, else -307 when the lexer's current index is at its
    // token count and -301 to -306 by the class of the current token.
    // Shared by every parser over sqlLex.
    static int syntaxCode(const sqlLex* lexer, int result);

    // Records the code of the result at the lexer's current token (the
    // status area keeps an error recorded before). 0 when the text was
    // accepted and the status holds no error, else -1.
    static int checkParseErrors(sqlQueryRep* query, int result);

    // Parses query->lexer's tokens into root (its type chooses a query
    // expression or a search condition) and checks the result; 0 or -1.
    static int parse(sqlQueryRep* query, sqlParseRoot* root);
};
